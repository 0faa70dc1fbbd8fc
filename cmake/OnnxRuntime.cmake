# Declares onnxruntime::onnxruntime from ORVANE_ONNXRUNTIME_ROOT, which may be the restored NuGet
# package (build/native/include, runtimes/linux-x64/native) or a plain install (include, lib).
set(ORVANE_ONNXRUNTIME_ROOT
    "${PROJECT_SOURCE_DIR}/third_party/nuget/microsoft.ml.onnxruntime/1.31.1"
    CACHE PATH "ONNX Runtime install or restored NuGet package to build against")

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

add_library(onnxruntime::onnxruntime SHARED IMPORTED GLOBAL)
set_target_properties(onnxruntime::onnxruntime PROPERTIES
  IMPORTED_LOCATION "${ORVANE_ONNXRUNTIME_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${ORVANE_ONNXRUNTIME_INCLUDE_DIR}")
message(STATUS "ONNX Runtime: ${ORVANE_ONNXRUNTIME_LIBRARY}")
