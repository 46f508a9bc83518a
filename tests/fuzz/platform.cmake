# The platform layer's reader of outside input: the Linux stand-in for the
# user's registry, a file anyone may edit.
velorum_fuzz(platform_registry SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_platform_registry.cpp LIBS velorum_platform)
