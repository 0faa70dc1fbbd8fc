# Installs the libraries, public headers, the CLI and the shipped models, with a package
# configuration so that a host project can find_package(orvane) and link orvane::rule_arbiter.
include(CMakePackageConfigHelpers)

set(ORVANE_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/orvane")
set_target_properties(rule_arbiter recall_audit orvane_host orvane_brain PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(orvane_host PROPERTIES EXPORT_NAME host)
set_target_properties(orvane_brain PROPERTIES EXPORT_NAME brain)

# Each library with its soname link and development link, and only its public headers.
install(TARGETS rule_arbiter recall_audit orvane_host orvane_brain EXPORT orvaneTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS orvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The runtime the judge's local models run on travels with it.
orvane_install_onnxruntime(${CMAKE_INSTALL_LIBDIR})
# The value type that the public headers of both modules name.
install(FILES "${PROJECT_SOURCE_DIR}/src/orvane/common/json.hpp" DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvane/common)
install(DIRECTORY "${ORVANE_SOURCE_MODELS_DIR}/" DESTINATION ${ORVANE_INSTALL_MODELS_DIR})

install(EXPORT orvaneTargets NAMESPACE orvane:: DESTINATION ${ORVANE_CMAKE_DIR})
configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/orvaneConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/orvaneConfig.cmake" INSTALL_DESTINATION ${ORVANE_CMAKE_DIR})
write_basic_package_version_file("${PROJECT_BINARY_DIR}/orvaneConfigVersion.cmake" COMPATIBILITY SameMinorVersion)
install(FILES "${PROJECT_BINARY_DIR}/orvaneConfig.cmake" "${PROJECT_BINARY_DIR}/orvaneConfigVersion.cmake"
  DESTINATION ${ORVANE_CMAKE_DIR})

# pkg-config files beside the CMake package, one per library; they find the prefix from where
# they lie, so an install moved elsewhere (or made with --prefix) still describes itself.
file(RELATIVE_PATH ORVANE_PKGCONFIG_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
foreach(library IN ITEMS orvane_host orvane_brain rule_arbiter recall_audit)
  configure_file("${PROJECT_SOURCE_DIR}/cmake/pkgconfig/${library}.pc.in" "${PROJECT_BINARY_DIR}/pkgconfig/${library}.pc"
    @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/pkgconfig/${library}.pc" DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
