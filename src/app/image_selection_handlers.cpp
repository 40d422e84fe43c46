// The File Area of the main window: the Code, Data and EEPROM boxes, the
// two file buttons with their CRC labels and image logs.

#include "app/app_messages.h"
#include "app/main_window_model.h"
#include "boot/boot_protocol.h"
#include "boot/chip_table.h"
#include "image/image_loader.h"
#include "image/image_logs.h"
#include "image/image_messages.h"
#include "image/image_selection.h"

namespace vesk::app {
void MainWindowModel::OnCodeCheck() {
    ReadControls();
    Change([this](WindowSituation& s) { s.codeTicked = values_.code; });
    WriteControls();
}

// Data and EEPROM share the data file controls and exclude each other:
// ticking one clears the other; the controls go when neither is ticked.
void MainWindowModel::OnDataCheck() { OnDataKindCheck(values_.data, values_.eeprom); }
void MainWindowModel::OnEepromCheck() { OnDataKindCheck(values_.eeprom, values_.data); }

void MainWindowModel::OnDataKindCheck(bool& clicked, bool& other) {
    ReadControls();
    if (clicked) other = false;
    Change([this](WindowSituation& s) { s.dataTicked = values_.data || values_.eeprom; });
    WriteControls();
}

std::filesystem::path MainWindowModel::ImageLogFolder() const {
    return logFolder_.empty() ? image::DefaultLogFolder() : logFolder_;
}

// A file choice reloads an image into a copy, which replaces the session's
// under its mutex: the connect worker and an erase may read an address of
// it meanwhile. A download's worker reads the images throughout, so no file
// is chosen while one runs.
void MainWindowModel::OnCodeFile() {
    if (situation().readingImages) return RefuseBusy();
    ReadControls();
    image::FirmwareImage code = session_.codeImage;
    code.path = values_.codePath;
    const bool textMode = window_.pageControlChecked(dialog::kConsolePage, id::kTextMode);
    const std::string chosen =
        window_.chooseOpenFile("", textMode ? msg::kTextFileFilter : msg::kCodeFileFilter);
    if (!chosen.empty()) {
        code.path = chosen;
        code.extension = image::ExtensionOf(chosen);
        if (!image::ReaderTakes(code.extension, false)) {
            // The edit keeps the previous path; the next read of the
            // controls takes it back.
            messageBox(image::msg::kSelectHexBinFile);
            return StoreImage(session_.codeImage, std::move(code));
        }
        const bool loaded = image::ReloadCodeImage(code, *this) != image::Reload::Failed;
        image::WriteImageLog(image::LogKind::Code, code, ImageLogFolder(), image::LocalTimeNow(),
                             *this);
        // A file the reader refused leaves the image, and the edit beside
        // its CRC, as they were.
        if (!loaded) return WriteControls();
        chosenCodePath_ = chosen;
        values_.codeCrcText = image::CrcText(code.crc);
    }
    values_.codePath = code.path;
    StoreImage(session_.codeImage, std::move(code));
    WriteControls();
}

void MainWindowModel::OnDataFile() {
    if (situation().readingImages) return RefuseBusy();
    ReadControls();
    image::FirmwareImage data = session_.dataImage;
    data.path = values_.dataPath;
    const std::string chosen = window_.chooseOpenFile("", msg::kDataFileFilter);
    bool loaded = true;
    if (!chosen.empty()) {
        data.path = chosen;
        data.extension = image::ExtensionOf(chosen);
        if (!image::ReaderTakes(data.extension, true)) {
            messageBox(image::msg::kSelectHexFile);
            return StoreImage(session_.dataImage, std::move(data));
        }
        loaded = image::ReloadDataImage(data, *this) != image::Reload::Failed;
        image::WriteImageLog(image::LogKind::Data, data, ImageLogFolder(), image::LocalTimeNow(),
                             *this);
        if (loaded) {
            chosenDataPath_ = chosen;
            values_.dataCrcText = image::CrcText(data.crc);
        }
    }
    // Warnings only: the image stays loaded. After a cancelled dialog they
    // judge the image loaded before.
    if (values_.eeprom && boot::ChipFor(chipType_).hasEeprom) {
        for (std::string_view warning : image::EepromWarnings(data)) messageBox(warning);
    }
    if (!loaded) return WriteControls();
    values_.dataPath = data.path;
    StoreImage(session_.dataImage, std::move(data));
    WriteControls();
}

void MainWindowModel::StoreImage(image::FirmwareImage& target, image::FirmwareImage chosen) {
    std::lock_guard lock(session_.imageMutex);
    target = std::move(chosen);
}

}  // namespace vesk::app
