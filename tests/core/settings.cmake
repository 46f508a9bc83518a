velorum_test(core_settings_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/display_plan_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gs_ini_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gs_table_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/settings_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/toml_document_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/settings_file_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/settings_rows_test.cpp
  LIBS velorum_core)
target_include_directories(core_settings_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
