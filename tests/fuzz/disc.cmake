# The disc readers: SYSTEM.CNF, CORE.KZ7, ISO 9660 images and the two kinds of
# JSON document (identity and setup receipt). The generated reference disc and
# its variants seed them.
set(disc_seeds ${CMAKE_BINARY_DIR}/reference-disc)
velorum_fuzz(disc_cnf SOURCES fuzz_disc_cnf.cpp LIBS velorum_disc)
velorum_fuzz(disc_core SOURCES fuzz_disc_core.cpp LIBS velorum_disc SEED_DIRS ${disc_seeds}/core ${disc_seeds}/CORE.KZ7)
velorum_fuzz(disc_iso SOURCES fuzz_disc_iso.cpp LIBS velorum_disc SEED_DIRS ${disc_seeds}/variants/no-descriptor.iso
             ${disc_seeds}/variants/core-past-end.iso)
velorum_fuzz(disc_documents SOURCES fuzz_disc_documents.cpp LIBS velorum_disc SEED_DIRS ${disc_seeds}/usa-v2.00.json)
if(NOT VELORUM_FUZZ)
  foreach(name IN ITEMS disc_core disc_iso disc_documents)
    add_dependencies(fuzz_${name}_replay velorum_reference_disc)
  endforeach()
endif()
