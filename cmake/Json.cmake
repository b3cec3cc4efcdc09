# po_json: nlohmann's JSON library (Debian's nlohmann-json3-dev, header only). A cross build
# must not search the build machine's /usr/include, so the library's headers are copied into the
# build folder and only that copy is put on the include path.
find_path(PO_JSON_HEADERS nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(NOT PO_JSON_HEADERS)
  message(FATAL_ERROR "nlohmann/json.hpp not found: install nlohmann-json3-dev (tools/setup.sh does)")
endif()
set(po_json_copy ${CMAKE_BINARY_DIR}/json-include)
file(COPY ${PO_JSON_HEADERS}/nlohmann DESTINATION ${po_json_copy})
add_library(po_json INTERFACE)
target_include_directories(po_json SYSTEM INTERFACE ${po_json_copy})
