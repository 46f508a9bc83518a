// A stand-in child program for the Windows process tests. Every waiting mode
// ends on its own after a minute, so a failed test leaves nothing running for
// long. Copied under the name "setup.exe" it is a setup program, under
// "explorer.exe" a false Explorer: both record how they were started in a
// file beside themselves.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

[[noreturn]] void wait_to_be_killed() {
  ::Sleep(60000);
  std::exit(0);
}

fs::path own_path() {
  wchar_t buffer[MAX_PATH];
  DWORD n = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  return fs::path(std::wstring(buffer, n));
}

// Written whole: the tests poll for the file and read it at once.
void write_whole(const fs::path& path, const std::string& text) {
  auto tmp = path;
  tmp += ".part";
  std::ofstream(tmp, std::ios::binary) << text;
  fs::rename(tmp, path);
}

std::string utf8(std::wstring_view text) {
  int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// The working folder, then the command line exactly as the program got it.
std::string how_started() { return fs::current_path().string() + "\n" + utf8(::GetCommandLineW()) + "\n"; }

}  // namespace

int main(int argc, char** argv) {
  const auto self = own_path();
  const auto name = self.filename().string();
  if (name == "setup.exe") {
    write_whole(self.parent_path() / "ran.txt", how_started());
    return 0;
  }
  if (name == "explorer.exe") {
    write_whole(self.parent_path() / "explorer-ran.txt", how_started());
    return 0;
  }
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "sleep") wait_to_be_killed();
  if (mode == "tree" && argc > 2) {
    // A grandchild, started the plain way, so it lands in the same job.
    std::wstring command = L"\"" + self.native() + L"\" sleep";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
      return 3;
    write_whole(argv[2], std::to_string(started.dwProcessId));
    wait_to_be_killed();
  }
  if (mode == "exit" && argc > 2) return std::atoi(argv[2]);
  if (mode == "env" && argc > 2) {
    const char* value = std::getenv(argv[2]);
    std::printf("%s\n", value ? value : "(unset)");
    return 0;
  }
  if (mode == "pwd") {
    std::printf("%s\n", fs::current_path().string().c_str());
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
  if (mode == "stdin") return std::getchar() == EOF ? 0 : 1;
  std::fprintf(stderr, "stand_in: unknown mode\n");
  return 2;
}
