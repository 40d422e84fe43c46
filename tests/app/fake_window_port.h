/*
 * Plays the window's part for model tests: the model's calls land in plain fields and containers,
 * and the test reads them back as copies. Control and console values are shared by both sides,
 * since the model's writes and the user's simulated edits go into the same structs and the last
 * one wins. A test normally puts the user's input in place first, then calls the model's handler,
 * because the user calls here change state without notifying the model. One mutex guards the
 * recorded state, and the test hooks run outside it so that they can call back into the window.
 */
#pragma once
// A window that records what the model asks of it. Thread-safe, so workers
// may call it while the test thread reads it. Controls it was never told
// about count as enabled and visible, as the templates create them.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/control_ids.h"
#include "app/window_port.h"

namespace vesk::app::testing {

class FakeWindowPort : public WindowPort {
public:
    // Entries and selection travel together, so a reader gets both from one moment. A selection of
    // -1 means that nothing is picked.
    struct List {
        std::vector<std::string> entries;
        int selected = -1;
    };

    void enableControl(int id, bool enabled) override {
        {
            std::lock_guard lock(mutex_);
            enabled_[id] = enabled;
        }
        // Runs after the inner block has released the lock, because a hook that reads the window
        // would otherwise lock the same non-recursive mutex twice.
        if (onEnable) onEnable(id, enabled);
    }
    // Called after each enableControl, so a test can make something happen
    // at that exact moment (set before the model starts any worker).
    std::function<void(int, bool)> onEnable;
    void enablePageControl(int page, int id, bool enabled) override {
        std::lock_guard lock(mutex_);
        pageEnabled_[{page, id}] = enabled;
    }
    void showControl(int id, bool visible) override {
        std::lock_guard lock(mutex_);
        visible_[id] = visible;
    }
    void focusControl(int id) override {
        std::lock_guard lock(mutex_);
        focused_ = id;
    }
    void setProgressRange(uint32_t low, uint32_t high) override {
        std::lock_guard lock(mutex_);
        progressRange_ = {low, high};
    }
    void setProgressPos(uint32_t pos) override {
        // Keeps the last position and also the whole sequence, repeats included, so a test can
        // check that the bar never went backwards. A new range does not clear the sequence.
        std::lock_guard lock(mutex_);
        progressPos_ = pos;
        positions_.push_back(pos);
    }
    void appendLogText(std::string_view tail) override {
        std::lock_guard lock(mutex_);
        display_.append(tail);
        tails_.emplace_back(tail);
        scrolledToEnd_ = true;
    }
    void replaceLogText(std::string_view text) override {
        // Only the shown text is replaced; the recorded tails stay. Appending "a", replacing with
        // "" and appending "b" leaves "b" on display but "a" and "b" in the tails.
        std::lock_guard lock(mutex_);
        display_.assign(text);
        scrolledToEnd_ = false;
    }
    void messageBox(std::string_view text) override {
        // Returns at once instead of waiting for the user, so a worker that shows a box is not
        // held up.
        std::lock_guard lock(mutex_);
        messages_.emplace_back(text);
    }
    void showNotice(std::string_view text) override {
        std::lock_guard lock(mutex_);
        notices_.emplace_back(text);
    }
    BoundValues readControls() override {
        std::lock_guard lock(mutex_);
        return controls_;
    }
    void writeControls(const BoundValues& values) override {
        // Must come before the lock, since the hook's edit goes through userSets, which takes the
        // same mutex. The whole struct is then overwritten, so such an edit is lost unless the
        // values passed in already hold it.
        if (beforeControlsChange) beforeControlsChange();
        std::lock_guard lock(mutex_);
        controls_ = values;
        ++writes_;
    }
    // Changes a single field, so an edit the hook makes to another control survives, unlike with
    // writeControls. An id outside the four cases changes nothing, though the hook still runs, and
    // the write count stays as it was.
    void setControlChecked(int id, bool checked) override {
        if (beforeControlsChange) beforeControlsChange();
        std::lock_guard lock(mutex_);
        const int value = checked ? 1 : 0;
        switch (id) {
            case id::kDtr:
                controls_.dtr = value;
                break;
            case id::kCodeCheck:
                controls_.code = value;
                break;
            case id::kDataCheck:
                controls_.data = value;
                break;
            case id::kEepromCheck:
                controls_.eeprom = value;
                break;
            default:
                break;
        }
    }
    // Called as writeControls or setControlChecked begins, before the
    // change lands, so a test can put a user's edit right there (set before
    // the model starts any worker).
    std::function<void()> beforeControlsChange;
    void setListEntries(int listId, const std::vector<std::string>& entries,
                        int selected) override {
        std::lock_guard lock(mutex_);
        lists_[listId] = {entries, selected};
    }
    void selectListEntry(int listId, int index) override {
        // The index is stored unchecked. Picking from a list that was never filled creates an
        // empty one holding that selection, which a later setListEntries replaces.
        std::lock_guard lock(mutex_);
        lists_[listId].selected = index;
    }
    int selectedListIndex(int listId) override {
        std::lock_guard lock(mutex_);
        // The lookup inserts a default list for an unknown id, so the answer is then -1.
        return lists_[listId].selected;
    }
    void setControlText(int id, std::string_view text) override {
        std::lock_guard lock(mutex_);
        texts_[id] = std::string(text);
    }
    // operations: the file dialog answers with what the user will choose
    // ("" cancels); waits are counted and use the blocking default.
    std::string chooseOpenFile(std::string_view title, std::string_view filter) override {
        std::lock_guard lock(mutex_);
        (void)title;
        // Recorded before the queue is looked at, so a cancelled dialog counts too: one queued
        // path and two calls give the path, then "", and two filters.
        filters_.emplace_back(filter);
        if (choices_.empty()) return {};
        std::string next = choices_.front();
        choices_.erase(choices_.begin());
        return next;
    }
    bool pageControlChecked(int page, int id) override {
        std::lock_guard lock(mutex_);
        // A box the user never touched counts as unticked, the opposite default to the enabled and
        // visible states.
        auto it = pageChecked_.find({page, id});
        return it != pageChecked_.end() && it->second;
    }
    void waitUntil(const std::function<bool()>& done) override {
        {
            std::lock_guard lock(mutex_);
            ++waits_;
        }
        // The lock is released before the wait starts; held across it, it would block workers that
        // report to the window and any condition that reads it.
        WindowPort::waitUntil(done);
    }

    // console page: the page's controls, and its reply edit and Rx length
    // label written alone.
    ConsoleValues readConsoleControls() override {
        std::lock_guard lock(mutex_);
        return console_;
    }
    void writeConsoleControls(const ConsoleValues& values) override {
        std::lock_guard lock(mutex_);
        console_ = values;
    }
    // Touches two fields only, so text the user typed into the frame edit or the script path
    // meanwhile is kept, where writeConsoleControls would replace it.
    void writeConsoleReply(std::string_view rxText, std::string_view rxLengthText) override {
        std::lock_guard lock(mutex_);
        console_.rxText = rxText;
        console_.rxLengthText = rxLengthText;
    }

    // What the test reads.
    ConsoleValues console() const {
        std::lock_guard lock(mutex_);
        return console_;
    }
    // Every bar position set, in order.
    std::vector<uint32_t> progressPositions() const {
        std::lock_guard lock(mutex_);
        return positions_;
    }
    bool enabled(int id) const {
        std::lock_guard lock(mutex_);
        auto it = enabled_.find(id);
        return it == enabled_.end() || it->second;
    }
    bool pageEnabled(int page, int id) const {
        std::lock_guard lock(mutex_);
        auto it = pageEnabled_.find({page, id});
        return it == pageEnabled_.end() || it->second;
    }
    bool visible(int id) const {
        std::lock_guard lock(mutex_);
        auto it = visible_.find(id);
        return it == visible_.end() || it->second;
    }
    List list(int listId) const {
        std::lock_guard lock(mutex_);
        auto it = lists_.find(listId);
        return it == lists_.end() ? List{} : it->second;
    }
    std::vector<std::string> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    std::vector<std::string> notices() const {
        std::lock_guard lock(mutex_);
        return notices_;
    }
    std::string display() const {
        std::lock_guard lock(mutex_);
        return display_;
    }
    std::vector<std::string> tails() const {
        std::lock_guard lock(mutex_);
        return tails_;
    }
    // The control that last got the keyboard focus, 0 when none did.
    int focused() const {
        std::lock_guard lock(mutex_);
        return focused_;
    }
    bool scrolledToEnd() const {
        std::lock_guard lock(mutex_);
        return scrolledToEnd_;
    }
    std::string text(int id) const {
        std::lock_guard lock(mutex_);
        auto it = texts_.find(id);
        // A control whose text was never set reads the same as one set to an empty text.
        return it == texts_.end() ? std::string() : it->second;
    }
    uint32_t progressPos() const {
        std::lock_guard lock(mutex_);
        return progressPos_;
    }
    std::pair<uint32_t, uint32_t> progressRange() const {
        std::lock_guard lock(mutex_);
        return progressRange_;
    }
    BoundValues controls() const {
        std::lock_guard lock(mutex_);
        return controls_;
    }
    // Counts writeControls calls only; single ticks and the user's own edits are left out.
    int writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }

    std::vector<std::string> filters() const {
        std::lock_guard lock(mutex_);
        return filters_;
    }
    int waits() const {
        std::lock_guard lock(mutex_);
        return waits_;
    }

    // What the user does.
    void userWillChoose(std::string path) {
        // Choices queue up, and each dialog takes the oldest one.
        std::lock_guard lock(mutex_);
        choices_.push_back(std::move(path));
    }
    void userTicksPageBox(int page, int id, bool checked) {
        std::lock_guard lock(mutex_);
        pageChecked_[{page, id}] = checked;
    }
    void userSets(const BoundValues& values) {
        std::lock_guard lock(mutex_);
        controls_ = values;
    }
    // Takes no lock of its own, because selectListEntry already does and the mutex cannot be
    // locked twice by one thread.
    void userPicks(int listId, int index) { selectListEntry(listId, index); }
    // The console page's controls as the user left them.
    void userSetsConsole(const ConsoleValues& values) {
        std::lock_guard lock(mutex_);
        console_ = values;
    }

private:
    // Mutable so that const readers can lock it. A method holding it must not call another that
    // locks, and readers return copies because a reference would outlive the lock.
    mutable std::mutex mutex_;
    std::map<int, bool> enabled_;
    // Keyed by page and id together, so the same id on two pages keeps separate states.
    std::map<std::pair<int, int>, bool> pageEnabled_;
    std::map<int, bool> visible_;
    int focused_ = 0;
    std::map<int, List> lists_;
    std::map<int, std::string> texts_;
    std::vector<std::string> messages_;
    std::vector<std::string> notices_;
    std::vector<std::string> tails_;
    std::string display_;
    bool scrolledToEnd_ = false;
    uint32_t progressPos_ = 0;
    std::pair<uint32_t, uint32_t> progressRange_{0, 0};
    BoundValues controls_;
    int writes_ = 0;
    std::vector<std::string> choices_;
    std::vector<std::string> filters_;
    std::map<std::pair<int, int>, bool> pageChecked_;
    int waits_ = 0;
    ConsoleValues console_;
    std::vector<uint32_t> positions_;
};

}  // namespace vesk::app::testing
