# Declares onnxruntime::onnxruntime from ORVANE_ONNXRUNTIME_ROOT, which may be the restored NuGet
# package (build/native/include, runtimes/linux-x64/native) or a plain install (include, lib).
set(ORVANE_ONNXRUNTIME_ROOT
    "${PROJECT_SOURCE_DIR}/third_party/nuget/microsoft.ml.onnxruntime/1.31.1"
    CACHE PATH "ONNX Runtime install or restored NuGet package to build against")

# the found paths are cached: a build folder pointed at another root searches again
if(DEFINED ORVANE_ONNXRUNTIME_ROOT_SEARCHED AND
   NOT "${ORVANE_ONNXRUNTIME_ROOT_SEARCHED}" STREQUAL "${ORVANE_ONNXRUNTIME_ROOT}")
  unset(ORVANE_ONNXRUNTIME_INCLUDE_DIR CACHE)
  unset(ORVANE_ONNXRUNTIME_LIBRARY CACHE)
endif()
set(ORVANE_ONNXRUNTIME_ROOT_SEARCHED "${ORVANE_ONNXRUNTIME_ROOT}" CACHE INTERNAL "")

find_path(ORVANE_ONNXRUNTIME_INCLUDE_DIR onnxruntime_cxx_api.h
  PATHS "${ORVANE_ONNXRUNTIME_ROOT}"
  PATH_SUFFIXES build/native/include include/onnxruntime include
  NO_DEFAULT_PATH)
find_library(ORVANE_ONNXRUNTIME_LIBRARY onnxruntime
  PATHS "${ORVANE_ONNXRUNTIME_ROOT}"
  PATH_SUFFIXES runtimes/linux-x64/native lib lib64 lib/x86_64-linux-gnu
  NO_DEFAULT_PATH)

if(NOT ORVANE_ONNXRUNTIME_INCLUDE_DIR OR NOT ORVANE_ONNXRUNTIME_LIBRARY)
  message(FATAL_ERROR
    "ONNX Runtime not found under ORVANE_ONNXRUNTIME_ROOT=${ORVANE_ONNXRUNTIME_ROOT}. "
    "Run scripts/setup.sh, or point ORVANE_ONNXRUNTIME_ROOT at another install.")
endif()

# The NuGet package ships the library as libonnxruntime.so although its soname is
# libonnxruntime.so.1: link and load it through a link named by its soname.
execute_process(COMMAND objdump -p "${ORVANE_ONNXRUNTIME_LIBRARY}" OUTPUT_VARIABLE ORVANE_ONNXRUNTIME_HEADERS)
string(REGEX MATCH "SONAME +([^\n]+)" ORVANE_ONNXRUNTIME_SONAME_LINE "${ORVANE_ONNXRUNTIME_HEADERS}")
set(ORVANE_ONNXRUNTIME_SONAME "${CMAKE_MATCH_1}")
if(NOT ORVANE_ONNXRUNTIME_SONAME)
  get_filename_component(ORVANE_ONNXRUNTIME_SONAME "${ORVANE_ONNXRUNTIME_LIBRARY}" NAME)
endif()
set(ORVANE_ONNXRUNTIME_LINK "${PROJECT_BINARY_DIR}/onnxruntime/${ORVANE_ONNXRUNTIME_SONAME}")
file(MAKE_DIRECTORY "${PROJECT_BINARY_DIR}/onnxruntime")
file(CREATE_LINK "${ORVANE_ONNXRUNTIME_LIBRARY}" "${ORVANE_ONNXRUNTIME_LINK}" SYMBOLIC)

add_library(onnxruntime::onnxruntime SHARED IMPORTED GLOBAL)
set_target_properties(onnxruntime::onnxruntime PROPERTIES
  IMPORTED_LOCATION "${ORVANE_ONNXRUNTIME_LINK}"
  IMPORTED_SONAME "${ORVANE_ONNXRUNTIME_SONAME}"
  INTERFACE_INCLUDE_DIRECTORIES "${ORVANE_ONNXRUNTIME_INCLUDE_DIR}")
message(STATUS "ONNX Runtime: ${ORVANE_ONNXRUNTIME_LIBRARY}")

# Installs the runtime under its soname. In a plain install the library found is a link (to the
# soname, itself a link): the file it ends at is installed, not a copy of the link, which would
# name itself or a file that is not in the prefix.
function(orvane_install_onnxruntime destination)
  file(REAL_PATH "${ORVANE_ONNXRUNTIME_LIBRARY}" library)
  install(FILES "${library}" DESTINATION "${destination}" RENAME "${ORVANE_ONNXRUNTIME_SONAME}")
endfunction()
