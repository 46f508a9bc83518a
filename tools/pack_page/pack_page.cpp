// Packs page folders into a C++ source file: one Brotli stream per file
// (fonts and pictures whole), sorted by path for binary search, and the sorted list of script hashes that
// the content security policy allows.
//
//   pack_page [--stored] <output.cpp> <function name> <page folder>...
//
// --stored keeps every file whole instead of as a Brotli stream, for a build
// that has no Brotli decoder (the Windows cross-build).
//
// The folders are laid over each other: a file of a later folder replaces the
// file of the same path from an earlier one (generated assets over sources).
//
// The output defines `const webview::PageTable& <function name>()` in
// namespace velorum::launcher.
#include <brotli/encode.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string path;  // "/js/app.js"
  std::string bytes;
};

std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string extension_of(const std::string& path) {
  auto dot = path.rfind('.');
  return dot == std::string::npos ? std::string() : path.substr(dot + 1);
}

// Fonts and pictures are kept whole: pictures are compressed already, and
// the web view reads a whole font straight from the program's data, where a
// Brotli stream would cost the launcher a decompression (milliseconds for each
// font) while the first screen draws.
bool kept_whole(const Entry& entry) {
  static const std::set<std::string> whole{"png", "webp", "jpg", "jpeg", "gif", "woff2", "ttf", "otf"};
  return whole.contains(extension_of(entry.path));
}

std::string brotli(const Entry& entry) {
  constexpr int quality = BROTLI_MAX_QUALITY;
  std::string out(BrotliEncoderMaxCompressedSize(entry.bytes.size()) + 16, '\0');
  size_t size = out.size();
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, entry.bytes.size(),
                             reinterpret_cast<const uint8_t*>(entry.bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli failed for " + entry.path);
  }
  out.resize(size);
  return out;
}

// "'sha256-<base64>'" of the script with CR LF pairs made LF.
std::string script_hash(const std::string& bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    text.push_back(bytes[i]);
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_size = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &digest_size, EVP_sha256(), nullptr);
  std::array<unsigned char, 64> base64{};
  const int n = EVP_EncodeBlock(base64.data(), digest.data(), static_cast<int>(digest_size));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(base64.data()), static_cast<size_t>(n)) + "'";
}

// A string literal; every escape has three octal digits so that no following
// character can join it.
void write_literal(std::ostream& out, const std::string& bytes) {
  constexpr size_t kLine = 96;
  out << "\n    \"";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0 && i % kLine == 0) out << "\"\n    \"";
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out << static_cast<char>(c);
    } else {
      out << fmt::format("\\{:03o}", c);
    }
  }
  out << '"';
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  const bool stored = argc > 1 && std::string_view(argv[1]) == "--stored";
  if (stored) {
    --argc;
    ++argv;
  }
  if (argc < 4) {
    std::fprintf(stderr, "usage: pack_page [--stored] <output.cpp> <function name> <page folder>...\n");
    return 2;
  }
  std::vector<Entry> entries;
  try {
    std::map<std::string, std::string> files;
    for (int i = 3; i < argc; ++i) {
      const fs::path root = argv[i];
      for (const auto& item : fs::recursive_directory_iterator(root)) {
        // Hidden files (.gitignore) are the folder's own, not the page's.
        if (!item.is_regular_file() || item.path().filename().string().starts_with('.')) continue;
        files["/" + item.path().lexically_relative(root).generic_string()] = read_bytes(item.path());
      }
    }
    if (files.empty()) throw std::runtime_error("no page files");
    for (auto& [path, bytes] : files) entries.push_back({path, std::move(bytes)});

    std::vector<std::string> hashes;
    for (const auto& entry : entries) {
      if (extension_of(entry.path) == "js") hashes.push_back(script_hash(entry.bytes));
    }
    std::sort(hashes.begin(), hashes.end());

    std::ostringstream out;
    out << "// Generated by tools/pack_page from the page folder; do not edit.\n"
        << "#include \"launcher/webview/page_table.h\"\n\n"
        << "namespace velorum::launcher {\nnamespace {\n\n";
    for (size_t i = 0; i < entries.size(); ++i) {
      out << "// " << entries[i].path << "\nconstexpr char kData" << i << "[] =";
      write_literal(out, stored || kept_whole(entries[i]) ? entries[i].bytes : brotli(entries[i]));
      out << ";\n\n";
    }
    out << "constexpr webview::PageFile kFiles[] = {\n";
    for (size_t i = 0; i < entries.size(); ++i) {
      out << "    {" << quoted(entries[i].path) << ", {kData" << i << ", sizeof kData" << i << " - 1}, "
          << entries[i].bytes.size() << (stored || kept_whole(entries[i]) ? ", true" : "") << "},\n";
    }
    out << "};\n\nconstexpr std::string_view kScriptHashes[] = {\n";
    for (const auto& hash : hashes) out << "    " << quoted(hash) << ",\n";
    if (hashes.empty()) out << "    {},\n";
    out << "};\n\n}  // namespace\n\n"
        << "const webview::PageTable& " << argv[2] << "() {\n"
        << "  static const webview::PageTable table{kFiles, std::span(kScriptHashes, " << hashes.size() << ")};\n"
        << "  return table;\n}\n\n}  // namespace velorum::launcher\n";

    const fs::path output = argv[1];
    const std::string text = out.str();
    if (fs::exists(output) && read_bytes(output) == text) return 0;
    std::ofstream file(output, std::ios::binary | std::ios::trunc);
    file << text;
    if (!file) throw std::runtime_error("cannot write " + output.string());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pack_page: %s\n", e.what());
    return 1;
  }
  return 0;
}
