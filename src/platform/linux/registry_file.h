#pragma once
// Linux has no registry: each hive is a small JSON file, an object of key
// paths ("Software\\Velorum") holding objects of value names and strings.
#include <filesystem>

#include "platform/registry.h"

namespace velorum::platform {

// Machine: /etc/velorum/registry.json; user: velorum/registry.json in the
// XDG config home.
std::filesystem::path registry_file(RegistryHive hive);

// Points a hive at another file (tests, relocated installs).
void set_registry_file(RegistryHive hive, std::filesystem::path file);

}  // namespace velorum::platform
