#pragma once
// A test's own folder of simulated chips' ports: <temp>/<prefix>_<pid>_<test>
// with "ports", where each plugged-in chip's port appears, and an empty
// "sys", so the enumerator lists these chips and no other simulator on the
// machine. The chips stop and the folder goes with the object.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "link/port_enumerator.h"
#include "production/port_watch.h"
#include "sim/chip_sim.h"
#include "sim/pty_server.h"

namespace vesk::test_support {

class SimPortFolder {
public:
    explicit SimPortFolder(const std::string& prefix)
        : dir_(std::filesystem::temp_directory_path() /
               (prefix + "_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_ / "ports");
        std::filesystem::create_directories(dir_ / "sys");
        ::chmod(ports().c_str(), 0700);
        enumerator_ = std::make_unique<link::PortEnumerator>(
            link::PortEnumerator::Roots{(dir_ / "sys").string(), "/dev", ports()});
    }
    ~SimPortFolder() {
        for (auto& server : servers_) server->stop();
        std::filesystem::remove_all(dir_);
    }
    SimPortFolder(const SimPortFolder&) = delete;
    SimPortFolder& operator=(const SimPortFolder&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    std::string ports() const { return (dir_ / "ports").string(); }
    std::vector<std::string> entries() const { return enumerator_->entries(); }
    // A production run's watch over this folder alone.
    production::PortWatch watch() const {
        return {[this] { return entries(); }, ports(), false};
    }

    // A chip plugged in: it appears in the folder.
    sim::PtyServer& plugIn(const std::string& name, sim::ChipConfig config = {}) {
        config.chipType = "KT470xP";
        chips_.push_back(std::make_unique<sim::ChipSim>(config));
        servers_.push_back(std::make_unique<sim::PtyServer>(
            *chips_.back(), sim::PtyServer::Options{name, ports()}));
        std::string error;
        EXPECT_EQ(servers_.back()->start(error), 0) << error;
        return *servers_.back();
    }
    const sim::PtyServer& server(size_t index) const { return *servers_.at(index); }

private:
    std::filesystem::path dir_;
    std::unique_ptr<link::PortEnumerator> enumerator_;
    std::vector<std::unique_ptr<sim::ChipSim>> chips_;
    std::vector<std::unique_ptr<sim::PtyServer>> servers_;
};

}  // namespace vesk::test_support
