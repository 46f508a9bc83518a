velorum_fuzz(settings SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_settings.cpp LIBS velorum_core)
velorum_fuzz(gs_table SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_gs_table.cpp LIBS velorum_core
  SEED_DIRS ${PROJECT_SOURCE_DIR}/docs/launcher/gs-settings.toml)
