# The launcher's reader of outside input: the page bridge's command message.
velorum_fuzz(launcher_message SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_launcher_message.cpp LIBS velorum_webview)
