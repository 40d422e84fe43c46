// Handlers of the operations (erase, download, verify, run, image choice).
// Placeholders until the operation handlers land; that change deletes this
// file.
#include "app/main_window_model.h"

namespace vesk::app {

void MainWindowModel::OnDtrClicked() {}
void MainWindowModel::OnAutoDownload() {}
void MainWindowModel::OnErase() {}
void MainWindowModel::OnDownload() {}
void MainWindowModel::OnVerify() {}
void MainWindowModel::OnRunApp() {}
void MainWindowModel::OnCodeCheck() {}
void MainWindowModel::OnDataCheck() {}
void MainWindowModel::OnEepromCheck() {}
void MainWindowModel::OnCodeFile() {}
void MainWindowModel::OnDataFile() {}

}  // namespace vesk::app
