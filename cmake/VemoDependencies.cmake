# Every outside package the library links, found the way Debian ships it.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
if(NOT TARGET vemo_asio)
  add_library(vemo_asio INTERFACE)
  target_include_directories(vemo_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
  target_compile_definitions(vemo_asio INTERFACE ASIO_NO_DEPRECATED)
  target_link_libraries(vemo_asio INTERFACE Threads::Threads)
endif()

find_package(nlohmann_json 3.11 CONFIG REQUIRED)
find_package(simdjson 3 CONFIG REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL 3.0 REQUIRED)
find_package(ICU 72 REQUIRED COMPONENTS uc i18n)
find_package(SQLite3 REQUIRED)
# Image captioning: MIME types of image data, PNG writing.
pkg_check_modules(MAGIC REQUIRED IMPORTED_TARGET libmagic)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
# Audio transcription: decoding audio held in memory, FLAC encoding.
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
