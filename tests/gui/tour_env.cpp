/*
 * Runs the event loop for GUI tours, times the gaps in it and supplies the images and simulated
 * chips they use. The heartbeat beats only while events are served on its thread, which
 * settleUntil provides by blocking in a QEventLoop. Calling reset() first sets the baseline for
 * both gaps and CPU time.
 */
#include "tour_env.h"

#include <unistd.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <utility>

namespace vesk::gui::tour {

namespace {

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Overrides the caller's chip type and flash size; other settings, such as faults, pass through.
sim::ChipConfig withRoomForTheImage(sim::ChipConfig config) {
    config.chipType = "KT470xP";
    config.flashSizeCode = 4;
    return config;
}

}  // namespace

bool settleUntil(const std::function<bool()>& done, int limitMs) {
    QEventLoop loop;
    QElapsedTimer t;
    t.start();
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done() || t.elapsed() > limitMs) loop.quit();
    });
    look.start(20);
    // A condition already met never enters the loop, and the final look decides the result, even
    // after the limit.
    if (!done()) loop.exec();
    return done();
}

void settle(int ms) {
    // The condition never holds, so the wait ends at the first 20 ms look past the limit.
    settleUntil([] { return false; }, ms);
}

Heartbeat::Heartbeat() {
    beat_.setTimerType(Qt::PreciseTimer);
    connect(&beat_, &QTimer::timeout, this, [this] {
        const auto now = std::chrono::steady_clock::now();
        const double gap = std::chrono::duration<double, std::milli>(now - last_).count();
        stepLongestMs_ = std::max(stepLongestMs_, gap);
        longestMs_ = std::max(longestMs_, gap);
        last_ = now;
    });
    beat_.start(1);
}

void Heartbeat::reset() {
    longestMs_ = 0;
    stepLongestMs_ = 0;
    cpuAtResetMs_ = threadCpuMs();
    skip();
}

double Heartbeat::busyMs() const { return threadCpuMs() - cpuAtResetMs_; }

std::filesystem::path makeTourDir(const std::string& name) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("vesk_" + name + "_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "ports");
    return dir;
}

void writeImage(const std::filesystem::path& path, size_t bytes) {
    std::string image(bytes, '\0');
    // The cast keeps the low byte: 7, 20, 33 and so on, with 267 at i = 20 stored as 11.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 13 + 7);
    std::ofstream(path, std::ios::binary) << image;
}

SimulatedChip::SimulatedChip(const std::string& name, const std::string& portDir,
                             sim::ChipConfig config)
    : chip(withRoomForTheImage(std::move(config))), server(chip, {name, portDir}) {
    std::string error;
    started = server.start(error) == 0;
    if (!started) std::fprintf(stderr, "simulator: %s\n", error.c_str());
}

}  // namespace vesk::gui::tour
