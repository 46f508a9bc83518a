velorum_fuzz(settings SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_settings.cpp LIBS velorum_settings)
velorum_fuzz(gs_table SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_gs_table.cpp LIBS velorum_settings
  SEED_DIRS ${PROJECT_SOURCE_DIR}/docs/launcher/gs-settings.toml)
