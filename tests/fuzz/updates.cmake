# The updates subsystem's readers: renderer packages, the release list with
# SHA256SUMS, and version.json.
velorum_fuzz(updates_zip SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_updates_zip.cpp LIBS velorum_updates)
velorum_fuzz(updates_feed SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_updates_feed.cpp LIBS velorum_updates)
velorum_fuzz(updates_version_file SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_updates_version_file.cpp LIBS velorum_updates)
