#include "production/record_path.h"

#include <fmt/format.h>

#include "production/production_messages.h"

namespace vesk::production {
namespace {

class DirectPath final : public RecordPath {
public:
    explicit DirectPath(std::shared_ptr<ProductionStore> store) : store_(std::move(store)) {}

    DrawResult draw(const SerialSettings& serial, unsigned) override {
        return store_->draw(serial.pool, serial.start);
    }

    std::string keep(ChipRecord& record) override {
        const CommitResult committed = store_->commit(record);
        if (committed.stored()) record.id = committed.id;
        return committed.error;
    }

private:
    const std::shared_ptr<ProductionStore> store_;
};

class JournaledPath final : public RecordPath {
public:
    JournaledPath(std::shared_ptr<ProductionStore> store, std::unique_ptr<Journal> journal)
        : store_(std::move(store)), journal_(std::move(journal)) {}

    // A number from the station's lease; when none is left, a new lease is
    // drawn from the shared store first (the forwarder normally has one
    // ready).
    DrawResult draw(const SerialSettings& serial, unsigned leaseSize) override {
        DrawResult taken = journal_->take(serial.pool, serial.start);
        if (taken.number || !taken.error.empty()) return taken;
        std::string journalError;
        if (const std::string refused = topUp(serial, leaseSize, 0, journalError); !refused.empty())
            return {std::nullopt, refused};
        if (!journalError.empty()) return {std::nullopt, journalError};
        return journal_->take(serial.pool, serial.start);
    }

    // Durable here first; the forwarder delivers it.
    std::string keep(ChipRecord& record) override { return journal_->keep(record); }

    std::string begin(ChipRecord& record) override { return journal_->begin(record); }

    // The record at the chip's end says it all anyway: a failure here only
    // leaves an earlier step in an entry that is completed.
    void reached(const ChipRecord& record) override { journal_->reached(record); }

    Journal* journal() override { return journal_.get(); }

    std::string lost() override {
        return journal_->moved() ? fmt::format(msg::kJournalMoved, journal_->path()) : "";
    }

    size_t waiting() override { return journal_->waiting().records.size(); }

    Forwarded forward(const SerialSettings& serial, unsigned leaseSize) override {
        Forwarded forwarded;
        forwarded.error = bindIdentity();
        ListResult waiting = journal_->waiting();
        if (forwarded.error.empty()) forwarded.error = waiting.error;
        for (ChipRecord& r : waiting.records) {
            // Oldest first; the first failure means the store is away or
            // says no: later.
            const CommitResult committed = store_->commit(r);
            if (committed.refused) forwarded.said = committed.error;
            if (committed.stored()) forwarded.said = "";
            if (committed.stored())
                if (std::string error = journal_->delivered(r.key); !error.empty())
                    forwarded.error = std::move(error);
            if (!committed.stored() || !forwarded.error.empty()) {
                forwarded.delivered = false;
                break;
            }
        }
        // A refused lease is tried again with the next forward.
        if (serial.enabled()) topUp(serial, leaseSize, leaseSize / 2, forwarded.error);
        return forwarded;
    }

private:
    // Draws a lease into the journal unless more than `keep` numbers are
    // still at hand; one draw at a time, so chips arriving together never
    // draw one each. Returns the store's refusal, or ""; the journal's own
    // failure goes to `journalError`.
    std::string topUp(const SerialSettings& serial, unsigned leaseSize, size_t keep,
                      std::string& journalError) {
        std::lock_guard lock(journal_->leaseDraw());
        if (journal_->left(serial.pool, serial.start) > keep) return {};
        const LeaseResult leased = store_->lease(serial.pool, serial.start, leaseSize);
        if (leased.numbers.empty()) return leased.error;
        // The numbers belong to the store that answered, known by now.
        std::string error = bindIdentity();
        if (error.empty()) error = journal_->addLease(serial.pool, leased.numbers);
        if (!error.empty()) journalError = std::move(error);
        return {};
    }

    // Once the store has answered, what the journal keeps is keyed by its
    // identity. The journal's failure, or "".
    std::string bindIdentity() {
        const std::string id = store_->identity();
        if (id.empty() || id == journal_->store()) return {};
        return journal_->knownAs(id);
    }

    const std::shared_ptr<ProductionStore> store_;
    const std::unique_ptr<Journal> journal_;
};

}  // namespace

RecordPathMade MakeRecordPath(std::shared_ptr<ProductionStore> store, const std::string& station,
                              const std::string& journalPath) {
    if (store->local()) return {std::make_shared<DirectPath>(std::move(store)), {}};
    JournalOpened opened =
        Journal::Open(journalPath.empty() ? DefaultJournalPath(station) : journalPath,
                      store->location(), store->identity());
    if (!opened.journal) return {nullptr, opened.error};
    return {std::make_shared<JournaledPath>(std::move(store), std::move(opened.journal)), {}};
}

}  // namespace vesk::production
