# SPDX-License-Identifier: MIT
# How the libraries are made from their objects, so that each exports exactly
# the names cgi/cgi.h declares with CGI_API (and main):
#
#   NAME         an archive of the objects as they are, internal names
#                included, for this project's own tests and benchmarks;
#   NAME_static  the installed archive lib<OUTPUT>.a: one relocatable object
#                (ld -r of all the objects) in which every name the header
#                does not declare is made local, so that no internal name can
#                clash with an application's own; its main is weak, so a
#                program may bring its own;
#   NAME_shared  the installed lib<OUTPUT>.so.<major>, with a SONAME and a
#                version script that exports the header's names and main.
#
# The objects are compiled with hidden symbols by default (CGI_API marks
# the exports), position-independent for the shared library.

# Sets VAR to the names that HEADER declares with CGI_API: the identifier
# before the "(" of a call or the ";" or "[" of a variable (which
# file(STRINGS) gives as "\;").
function(cgi_public_symbols var header)
  file(STRINGS ${header} lines REGEX "^CGI_API ")
  set(names)
  foreach(line IN LISTS lines)
    if(line MATCHES "^CGI_API [^(;\\]*[^A-Za-z0-9_](cgi[A-Za-z0-9_]*) *(\\(|\\[|\\\\|;)")
      list(APPEND names ${CMAKE_MATCH_1})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES names)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
  set(${var} ${names} PARENT_SCOPE)
endfunction()

# The compile settings of every object of the libraries.
function(cgi_library_objects target)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
  # The source that defines main keeps it visible, for the shared library.
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    get_filename_component(path ${source} ABSOLUTE)
    file(STRINGS ${path} defines_main REGEX "^int main\\(")
    if(defines_main)
      set_property(SOURCE ${source} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS
        -fvisibility=default)
    endif()
  endforeach()
endfunction()

# cgi_add_library(NAME OUTPUT OBJECT-LIBRARIES...): NAME, NAME_static and
# NAME_shared as above, from the objects of the OBJECT libraries.
function(cgi_add_library name output)
  set(objects)
  foreach(library IN LISTS ARGN)
    list(APPEND objects $<TARGET_OBJECTS:${library}>)
  endforeach()
  set(include $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

  add_library(${name} STATIC ${objects})
  set_target_properties(${name} PROPERTIES OUTPUT_NAME ${output}-internal)
  target_include_directories(${name} PUBLIC ${include})

  set(merged ${CMAKE_CURRENT_BINARY_DIR}/${output}-merged.o)
  add_custom_command(OUTPUT ${merged}
    COMMAND ${CMAKE_CXX_COMPILER} -nostdlib -r -o ${merged} ${objects}
    COMMAND ${CMAKE_OBJCOPY} --keep-global-symbols=${CGI_EXPORTS_FILE} --weaken-symbol=main
            ${merged}
    DEPENDS ${objects} ${ARGN} ${CGI_EXPORTS_FILE}
    COMMAND_EXPAND_LISTS
    COMMENT "Making ${output}'s archive object, with only the public names global")
  add_library(${name}_static STATIC ${merged})
  set_source_files_properties(${merged} PROPERTIES EXTERNAL_OBJECT ON GENERATED ON)
  set_target_properties(${name}_static PROPERTIES OUTPUT_NAME ${output} LINKER_LANGUAGE C
    EXPORT_NAME ${name}_static)
  target_include_directories(${name}_static INTERFACE ${include})

  add_library(${name}_shared SHARED ${objects})
  set_target_properties(${name}_shared PROPERTIES OUTPUT_NAME ${output} LINKER_LANGUAGE C
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
    LINK_DEPENDS ${CGI_VERSION_SCRIPT})
  # --as-needed: CMake names the C++ compiler's implicit libraries (libstdc++,
  # libm) for C++ objects; the library uses none of them.
  target_link_options(${name}_shared PRIVATE -Wl,--version-script=${CGI_VERSION_SCRIPT}
    -Wl,--as-needed)
  target_include_directories(${name}_shared INTERFACE ${include})

  # A library built with the sanitizers needs their run-time libraries in
  # every program that links it.
  if(CGI_SANITIZE)
    foreach(kind static shared)
      target_link_options(${name}_${kind} INTERFACE -fsanitize=address,undefined)
    endforeach()
  endif()
endfunction()
