#pragma once
// Launcher releases on the stand-in release service, published the way the
// real feed publishes them: the setup program of this OS and a SHA256SUMS.
#include <string>

#include "core/version.h"
#include "support/renderer_site.h"

namespace velorum::test {

// The launcher repository's releases on the service.
inline RendererSite launcher_site(const ReleaseStandIn& server) {
  return RendererSite(server, std::string(updates::kLauncherRepository));
}

// A stable release "v{version}" with the setup program and a matching SHA256SUMS.
inline RendererSite::Release launcher_release(core::Version version, const std::string& setup) {
  const std::string name = updates::asset_name(false, version);
  return {"v" + core::version_text(version), false, false, {{name, setup}, {"SHA256SUMS", sums_line(setup, name)}}, ""};
}

}  // namespace velorum::test
