// A stand-in for Windows' timeout.exe in a Wine prefix of the update tests (Wine 8
// has none): "timeout /t N [/nobreak]" waits N seconds. Never part of the release.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

int main(int argc, char** argv) {
    long seconds = 0;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "/t") == 0 || std::strcmp(argv[i], "/T") == 0) seconds = std::strtol(argv[i + 1], nullptr, 10);
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return 0;
}
