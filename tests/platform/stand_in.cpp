// A stand-in child program for the process tests. Every waiting mode ends on
// its own after a minute, so a failed test leaves nothing running for long.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

[[noreturn]] void wait_to_be_killed() {
  ::alarm(60);
  for (;;) ::pause();
}

void write_whole(const std::string& path, const std::string& text) {
  std::string tmp = path + ".part";
  std::ofstream(tmp) << text;
  std::filesystem::rename(tmp, path);
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "sleep") wait_to_be_killed();
  if (mode == "daemon" && argc > 2) {
    // A helper that leaves its parent's session and family as daemons do:
    // a session of its own, then a second fork whose parent ends at once.
    // The daemon reports its pid through a file.
    pid_t helper = ::fork();
    if (helper == 0) {
      ::setsid();
      pid_t daemon = ::fork();
      if (daemon == 0) {
        write_whole(argv[2], std::to_string(::getpid()));
        wait_to_be_killed();
      }
      ::_exit(daemon > 0 ? 0 : 1);
    }
    ::waitpid(helper, nullptr, 0);
    wait_to_be_killed();
  }
  if (mode == "exit" && argc > 2) return std::atoi(argv[2]);
  if (mode == "env" && argc > 2) {
    const char* value = std::getenv(argv[2]);
    std::printf("%s\n", value ? value : "(unset)");
    return 0;
  }
  if (mode == "pwd") {
    std::printf("%s\n", std::filesystem::current_path().c_str());
    return 0;
  }
  if (mode == "args") {
    for (int i = 2; i < argc; ++i) std::printf("[%s]", argv[i]);
    std::printf("\n");
    return 0;
  }
  if (mode == "both") {
    std::fprintf(stdout, "out\n");
    std::fflush(stdout);
    std::fprintf(stderr, "err\n");
    return 0;
  }
  if (mode == "stdin") {
    // The null device: reading gives end-of-file at once.
    char c;
    return ::read(0, &c, 1) == 0 ? 0 : 1;
  }
  std::fprintf(stderr, "stand_in: unknown mode\n");
  return 2;
}
