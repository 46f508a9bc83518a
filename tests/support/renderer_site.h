#pragma once
// Renderer packages made with libzip, and a release site on the stand-in
// release service that publishes them the way the real feed does: a release
// list per repository, each release with its package and SHA256SUMS.
#include <zip.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/digest.h"
#include "core/version.h"
#include "platform/http.h"
#include "support/release_stand_in.h"
#include "support/temp_dir.h"
#include "updates/feed.h"
#include "updates/renderer.h"

namespace velorum::test {

struct ZipItem {
  std::string name;
  std::string content;
  bool link = false;  // stored as a Unix symbolic link
};

// A ZIP archive of the items, in order (deflated; folders end in '/').
inline std::string make_zip(const std::vector<ZipItem>& items) {
  TempDir dir;
  const auto file = dir / "package.zip";
  int error = 0;
  zip_t* archive = zip_open(file.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) {
    ADD_FAILURE() << "zip_open failed: " << error;
    return {};
  }
  for (const auto& item : items) {
    zip_int64_t index = -1;
    if (!item.name.empty() && item.name.back() == '/') {
      index = zip_dir_add(archive, item.name.substr(0, item.name.size() - 1).c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* source = zip_source_buffer(archive, item.content.data(), item.content.size(), 0);
      index = zip_file_add(archive, item.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
      if (index < 0) zip_source_free(source);
    }
    if (index < 0) {
      ADD_FAILURE() << "cannot add " << item.name << ": " << zip_strerror(archive);
      continue;
    }
    if (item.link) {
      zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>(0120777) << 16);
    }
  }
  if (zip_close(archive) != 0) {
    ADD_FAILURE() << "zip_close failed: " << zip_strerror(archive);
    zip_discard(archive);
    return {};
  }
  return read_text(file);
}

// The same archive with every entry stored (not deflated), so its headers
// can be changed in place.
inline std::string make_stored_zip(const std::vector<ZipItem>& items) {
  TempDir dir;
  const auto file = dir / "package.zip";
  int error = 0;
  zip_t* archive = zip_open(file.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  for (const auto& item : items) {
    zip_source_t* source = zip_source_buffer(archive, item.content.data(), item.content.size(), 0);
    const auto index = zip_file_add(archive, item.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  zip_close(archive);
  return read_text(file);
}

// Changes the general-purpose flags and the compression method of every
// entry, in its local header and in the central directory.
inline std::string patch_entries(std::string zip, std::uint16_t add_flags, std::optional<std::uint16_t> method) {
  auto put16 = [&](std::size_t at, std::uint16_t value) {
    zip[at] = static_cast<char>(value & 0xFF);
    zip[at + 1] = static_cast<char>(value >> 8);
  };
  auto get16 = [&](std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(zip[at]) | static_cast<unsigned char>(zip[at + 1])
                                                                                << 8);
  };
  for (const auto& [signature, flags_at] : {std::pair<std::string, std::size_t>{"PK\x03\x04", 6}, {"PK\x01\x02", 8}}) {
    for (auto at = zip.find(signature); at != std::string::npos; at = zip.find(signature, at + 4)) {
      put16(at + flags_at, static_cast<std::uint16_t>(get16(at + flags_at) | add_flags));
      if (method) put16(at + flags_at + 2, *method);
    }
  }
  return zip;
}

// A package of the renderer program (and a shader), named as this OS names it.
inline std::string renderer_package(std::string_view program = "renderer program", std::string_view top = "") {
  const std::string prefix = top.empty() ? std::string() : std::string(top) + "/";
  return make_zip(
      {{prefix + updates::renderer_program_name(), std::string(program)}, {prefix + "shaders/a.bin", "shader bytes"}});
}

inline std::string sums_line(std::string_view bytes, std::string_view name) {
  return core::sha256_hex(bytes).value() + "  " + std::string(name) + "\n";
}

// The renderer repository's releases on the stand-in service. Each release's
// assets are served under /assets/<tag>/; the list is rewritten on every change.
class RendererSite {
 public:
  explicit RendererSite(const ReleaseStandIn& server,
                        std::string repository = std::string(updates::kRendererRepository))
      : server_(server), repository_(std::move(repository)) {
    write_list();
  }

  struct Release {
    std::string tag;
    bool prerelease = false;
    bool draft = false;
    std::vector<std::pair<std::string, std::string>> assets;  // name -> bytes
    std::string url_prefix;  // put before the package's path (not SHA256SUMS'), e.g. "/cut"
  };

  // A stable release of the version with its package and a matching SHA256SUMS.
  Release& publish(core::Version version, const std::string& package) {
    const std::string name = updates::asset_name(true, version);
    releases_.push_back({"kz7gs-v" + core::version_text(version),
                         false,
                         false,
                         {{name, package}, {"SHA256SUMS", sums_line(package, name)}},
                         ""});
    write_list();
    return releases_.back();
  }
  Release& add(Release release) {
    releases_.push_back(std::move(release));
    write_list();
    return releases_.back();
  }
  // Writes the list and the assets again after a release was changed.
  void write_list() {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& release : releases_) {
      nlohmann::json assets = nlohmann::json::array();
      for (const auto& [name, bytes] : release.assets) {
        const std::string path = "assets/" + release.tag + "/" + name;
        server_.put(path, bytes);
        const std::string prefix = name == updates::kSumsAsset ? "" : release.url_prefix;
        assets.push_back({{"name", name}, {"browser_download_url", "{base}" + prefix + "/" + path}});
      }
      list.push_back({{"tag_name", release.tag},
                      {"prerelease", release.prerelease},
                      {"draft", release.draft},
                      {"body", "notes of " + release.tag},
                      {"assets", assets}});
    }
    server_.put("repos/" + repository_ + "/releases", list.dump(2));
  }
  std::vector<Release>& releases() { return releases_; }

  updates::ReleaseFeed feed() const { return {repository_, std::chrono::seconds(6), server_.base()}; }
  updates::ReleaseSource source() const { return updates::release_source(feed()); }

  // The paths the service was asked for, in order.
  std::vector<std::string> requested_paths() const {
    std::vector<std::string> paths;
    platform::HttpRequest request;
    request.url = server_.url("/requests");
    if (auto body = platform::http_fetch(request)) {
      for (const auto& entry : nlohmann::json::parse(*body)) paths.push_back(entry["path"]);
    }
    return paths;
  }

 private:
  const ReleaseStandIn& server_;
  std::string repository_;
  std::vector<Release> releases_;
};

}  // namespace velorum::test
