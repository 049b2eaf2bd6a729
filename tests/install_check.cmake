# Installs the build into a staging folder and checks what a package needs:
# the viewer, the sample with every texture its library names, the manual page
# of this version and the desktop entry; then asks the staged viewer for its
# version.
#   cmake -DBUILD=dir -DSTAGE=dir -DVERSION=x.y.z -DBINDIR=bin -DDATADIR=share
#         -DMANDIR=share/man -P install_check.cmake
file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${STAGE}
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()

set(sample ${STAGE}/${DATADIR}/plexa)
foreach(file ${BINDIR}/plexa ${DATADIR}/plexa/test.obj ${DATADIR}/plexa/test.mtl
             ${MANDIR}/man1/plexa.1 ${DATADIR}/applications/plexa.desktop)
  if(NOT EXISTS ${STAGE}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

file(STRINGS ${sample}/test.mtl maps REGEX "^[ \t]*map_K[ad][ \t]")
if(NOT maps)
  message(FATAL_ERROR "the installed sample names no texture")
endif()
foreach(line ${maps})
  string(REGEX REPLACE "^[ \t]*map_K[ad][ \t]+" "" name "${line}")
  string(STRIP "${name}" name)
  if(NOT EXISTS ${sample}/${name})
    message(FATAL_ERROR "the sample's texture ${name} is not installed")
  endif()
endforeach()

file(STRINGS ${STAGE}/${MANDIR}/man1/plexa.1 title REGEX "^\\.TH ")
if(NOT title MATCHES "\"plexa ${VERSION}\"")
  message(FATAL_ERROR "the manual page's title does not carry ${VERSION}: ${title}")
endif()

execute_process(COMMAND ${STAGE}/${BINDIR}/plexa --version
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 20)
if(NOT status EQUAL 0 OR NOT out STREQUAL "plexa ${VERSION}\n")
  message(FATAL_ERROR "plexa --version: status ${status}, printed '${out}${err}'")
endif()
