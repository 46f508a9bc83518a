# The disc readers: SYSTEM.CNF, CORE.KZ7, ISO 9660 images and the two kinds of
# JSON document (identity and setup receipt). The normal build copies seeds
# from the generated reference disc and its variants next to them.
set(disc_seeds ${CMAKE_CURRENT_BINARY_DIR}/seeds)
velorum_fuzz(disc_cnf SOURCES fuzz_disc_cnf.cpp LIBS velorum_disc)
velorum_fuzz(disc_core SOURCES fuzz_disc_core.cpp LIBS velorum_disc SEED_DIRS ${disc_seeds}/disc_core)
velorum_fuzz(disc_iso SOURCES fuzz_disc_iso.cpp LIBS velorum_disc SEED_DIRS ${disc_seeds}/disc_iso)
velorum_fuzz(disc_documents SOURCES fuzz_disc_documents.cpp LIBS velorum_disc SEED_DIRS ${disc_seeds}/disc_documents)
if(NOT VELORUM_FUZZ)
  set(reference ${CMAKE_BINARY_DIR}/reference-disc)
  add_custom_target(velorum_disc_fuzz_seeds
    COMMAND ${CMAKE_COMMAND} -E make_directory ${disc_seeds}/disc_core ${disc_seeds}/disc_iso ${disc_seeds}/disc_documents
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${reference}/core ${disc_seeds}/disc_core
    COMMAND ${CMAKE_COMMAND} -E copy ${reference}/CORE.KZ7 ${disc_seeds}/disc_core/
    COMMAND ${CMAKE_COMMAND} -E copy ${reference}/variants/no-descriptor.iso ${reference}/variants/core-past-end.iso
            ${disc_seeds}/disc_iso/
    COMMAND ${CMAKE_COMMAND} -E copy ${reference}/usa-v2.00.json ${reference}/usa-v2.00-native.json
            ${disc_seeds}/disc_documents/
    DEPENDS velorum_reference_disc)
  foreach(name IN ITEMS disc_core disc_iso disc_documents)
    add_dependencies(fuzz_${name}_replay velorum_disc_fuzz_seeds)
  endforeach()
endif()
