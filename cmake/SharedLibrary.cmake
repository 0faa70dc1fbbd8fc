# orvane_add_shared_library(<name> EXPORT_NAME <short name> SOURCES ... PUBLIC_HEADERS ...
#                           [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
#
# One installed shared library. Its code is compiled once, with hidden visibility, into the
# OBJECT library <name>_objects, which the unit tests link to reach its internals; <name> is
# linked from those objects and exports only what carries ORVANE_<SHORT NAME>_EXPORT from the
# generated header orvane/export/<short name>.hpp. PUBLIC_HEADERS (beside that header) are the
# only ones installed.
include(GenerateExportHeader)

set(ORVANE_GENERATED_INCLUDE_DIR "${PROJECT_BINARY_DIR}/include")

function(orvane_add_shared_library name)
  cmake_parse_arguments(L "" "EXPORT_NAME" "SOURCES;PUBLIC_HEADERS;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  set(objects ${name}_objects)
  set(export_header "${ORVANE_GENERATED_INCLUDE_DIR}/orvane/export/${L_EXPORT_NAME}.hpp")

  add_library(${objects} OBJECT ${L_SOURCES})
  set_target_properties(${objects} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${objects} PUBLIC "${PROJECT_SOURCE_DIR}/src" "${ORVANE_GENERATED_INCLUDE_DIR}")
  # Whoever links the objects directly (the tests) needs what the library needs.
  target_link_libraries(${objects} PUBLIC ${L_PUBLIC_LIBS} ${L_PRIVATE_LIBS})
  generate_export_header(${objects} BASE_NAME orvane_${L_EXPORT_NAME} EXPORT_FILE_NAME "${export_header}")

  add_library(${name} SHARED)
  target_sources(${name} PUBLIC FILE_SET HEADERS
    BASE_DIRS "${PROJECT_SOURCE_DIR}/src" "${ORVANE_GENERATED_INCLUDE_DIR}"
    FILES ${L_PUBLIC_HEADERS} "${export_header}")
  target_link_libraries(${name} PUBLIC ${L_PUBLIC_LIBS} PRIVATE ${objects})
  set_target_properties(${name} PROPERTIES
    LINKER_LANGUAGE CXX VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
endfunction()
