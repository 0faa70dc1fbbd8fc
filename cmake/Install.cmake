# Installs the libraries, public headers, the CLI and the shipped models, with a package
# configuration so that a host project can find_package(orvane) and link orvane::rule_arbiter.
include(CMakePackageConfigHelpers)

set(ORVANE_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/orvane")
set_target_properties(rule_arbiter recall_audit orvane_host orvane_brain PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS rule_arbiter recall_audit orvane_host orvane_brain EXPORT orvaneTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS orvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The runtime the judge's local models run on travels with it.
install(FILES "${ORVANE_ONNXRUNTIME_LIBRARY}" DESTINATION ${CMAKE_INSTALL_LIBDIR} RENAME "${ORVANE_ONNXRUNTIME_SONAME}")
install(DIRECTORY "${PROJECT_SOURCE_DIR}/src/orvane" DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.hpp")
install(DIRECTORY "${ORVANE_SOURCE_MODELS_DIR}/" DESTINATION ${CMAKE_INSTALL_DATADIR}/orvane/models)

install(EXPORT orvaneTargets NAMESPACE orvane:: DESTINATION ${ORVANE_CMAKE_DIR})
configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/orvaneConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/orvaneConfig.cmake" INSTALL_DESTINATION ${ORVANE_CMAKE_DIR})
write_basic_package_version_file("${PROJECT_BINARY_DIR}/orvaneConfigVersion.cmake" COMPATIBILITY SameMinorVersion)
install(FILES "${PROJECT_BINARY_DIR}/orvaneConfig.cmake" "${PROJECT_BINARY_DIR}/orvaneConfigVersion.cmake"
  DESTINATION ${ORVANE_CMAKE_DIR})
