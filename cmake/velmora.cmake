# Include paths follow the links between targets. Sources include headers by their path from the
# top of the tree ("platform/error.h"), but the top is on no target's include path: each package
# folder's headers are reachable through a folder of links of their own in the build tree, and a
# target sees its own folder's headers and those of the targets it links. A header of a package
# that a target does not link is not found, so the layering is checked by every compile.

# velmora_headers_dir(OUT)
#   The include folder that holds the headers of the current package folder.
function(velmora_headers_dir out)
  file(RELATIVE_PATH pkg ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(root ${CMAKE_BINARY_DIR}/headers/${pkg})
  file(MAKE_DIRECTORY ${root}/${pkg})
  file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  foreach(header IN LISTS headers)
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${root}/${pkg}/${header} SYMBOLIC)
  endforeach()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# velmora_library(NAME [SOURCES...] [PUBLIC targets...] [PRIVATE targets...])
#   A static library of one package (an interface library when it has no sources). PUBLIC are the
#   targets its own headers need; PRIVATE those only its sources need. (DEPS, the older form, still
#   works and links everything PUBLIC, with a warning.)
function(velmora_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC;PRIVATE;DEPS" ${ARGN})
  if(ARG_DEPS)
    # The older form: everything public, as before the layers were checked.
    message(AUTHOR_WARNING "velmora_library(${name}): DEPS are linked PUBLIC; say PUBLIC or PRIVATE")
    list(APPEND ARG_PUBLIC ${ARG_DEPS})
  endif()
  velmora_headers_dir(headers)
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${headers})
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${headers})
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC})
  endif()
endfunction()

# velmora_executable(NAME SOURCES... [DEPS targets...])
#   A program of the current package folder; sees that folder's headers.
function(velmora_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  velmora_headers_dir(headers)
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${headers})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
endfunction()

# velmora_test(NAME SOURCES... [DEPS targets...])
#   A GoogleTest program registered with CTest, test by test; it has the test support (scratch
#   folders, ASSERT_OK) at hand.
function(velmora_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  velmora_executable(${name} SOURCES ${ARG_SOURCES}
                     DEPS ${ARG_DEPS} tests_support GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# velmora_program(NAME SOURCES... [DEPS targets...])
#   A tool, built to build/bin.
function(velmora_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  velmora_executable(${name} SOURCES ${ARG_SOURCES} DEPS ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endfunction()
