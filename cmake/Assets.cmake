# The interface: built by npm into frontend/dist, then embedded as the library brume_assets
# (see src/assets.h). Without a frontend the table is empty and the shell serves nothing.
set(BRUME_DIST ${PROJECT_SOURCE_DIR}/frontend/dist)
set(BRUME_ASSETS_OUT ${CMAKE_BINARY_DIR}/assets)
set(frontend_stamp ${BRUME_ASSETS_OUT}/frontend.stamp)

if(BRUME_FRONTEND AND EXISTS ${PROJECT_SOURCE_DIR}/frontend/package.json)
  file(GLOB_RECURSE frontend_sources CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/frontend/src/*
       ${PROJECT_SOURCE_DIR}/frontend/index.html
       ${PROJECT_SOURCE_DIR}/frontend/package.json
       ${PROJECT_SOURCE_DIR}/frontend/vite.config.*
       ${PROJECT_SOURCE_DIR}/api/*)
  add_custom_command(
    OUTPUT ${frontend_stamp}
    COMMAND npm run --silent build
    COMMAND ${CMAKE_COMMAND} -E touch ${frontend_stamp}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/frontend
    DEPENDS ${frontend_sources}
    COMMENT "Building the interface"
    VERBATIM)
else()
  add_custom_command(
    OUTPUT ${frontend_stamp}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${BRUME_ASSETS_OUT}
    COMMAND ${CMAKE_COMMAND} -E touch ${frontend_stamp}
    VERBATIM)
endif()

add_custom_command(
  OUTPUT ${BRUME_ASSETS_OUT}/assets_data.S ${BRUME_ASSETS_OUT}/assets_index.cpp
  COMMAND ${CMAKE_COMMAND} -DDIST=${BRUME_DIST} -DOUT=${BRUME_ASSETS_OUT} -P ${PROJECT_SOURCE_DIR}/cmake/EmbedAssets.cmake
  DEPENDS ${frontend_stamp} ${PROJECT_SOURCE_DIR}/cmake/EmbedAssets.cmake
  COMMENT "Embedding the interface"
  VERBATIM)

add_library(brume_assets STATIC
  ${BRUME_ASSETS_OUT}/assets_data.S ${BRUME_ASSETS_OUT}/assets_index.cpp ${PROJECT_SOURCE_DIR}/src/assets.cpp)
target_include_directories(brume_assets PUBLIC ${PROJECT_SOURCE_DIR}/src)
