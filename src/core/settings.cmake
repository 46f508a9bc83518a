# Launcher settings, the display plan, the GS renderer table and its INI, and
# the settings page table. The table document is compiled in byte for byte,
# so the program never reads it from disk.
set(_gs_document ${PROJECT_SOURCE_DIR}/docs/launcher/gs-settings.toml)
set(_gs_document_cpp ${CMAKE_CURRENT_BINARY_DIR}/gs_settings_document.cpp)
add_custom_command(OUTPUT ${_gs_document_cpp}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${_gs_document} -DOUTPUT=${_gs_document_cpp} -DNAME=gs_settings_document
          -P ${CMAKE_CURRENT_LIST_DIR}/embed_document.cmake
  DEPENDS ${_gs_document} ${CMAKE_CURRENT_LIST_DIR}/embed_document.cmake
  VERBATIM)

target_sources(velorum_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/analog_options.cpp
  ${CMAKE_CURRENT_LIST_DIR}/display_plan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gs_ini.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gs_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/toml_document.cpp
  ${_gs_document_cpp})
target_link_libraries(velorum_core PUBLIC velorum_platform fmt::fmt nlohmann_json::nlohmann_json
  tomlplusplus::tomlplusplus)
set_property(GLOBAL PROPERTY VELORUM_CORE_HAS_SETTINGS TRUE)
