# What a target shows of its headers to the targets that link to it: its own folder, and no
# other. Each include names its header from the repository's root ("analysis/text/utf8.h"), so a
# target is given a folder of its own in the build tree that holds only a link to its source
# folder, at that path; a target then sees the headers of the targets it links to and nothing
# above them, and an include that runs up the analysis layers does not compile.
#
# show_headers(TARGET SCOPE FOLDER), FOLDER from the repository's root, SCOPE as for
# target_include_directories.
function(show_headers target scope folder)
  set(view ${PROJECT_BINARY_DIR}/headers/${target})
  set(link ${view}/${folder})
  set(linked "")
  if(IS_SYMLINK ${link})
    file(READ_SYMLINK ${link} linked)
  endif()
  # A link made for a checkout that has moved since points where it no longer stands.
  if(NOT linked STREQUAL ${PROJECT_SOURCE_DIR}/${folder})
    get_filename_component(parent ${link} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(REMOVE ${link})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${link} SYMBOLIC RESULT failed)
  endif()
  if(IS_SYMLINK ${link})
    target_include_directories(${target} ${scope} ${view})
  else()
    # Where no link can be made (Windows without the right to make one), the repository's root:
    # the test analysis_layers still names any include that runs up.
    message(STATUS "${target}: headers shown from the repository's root (${failed})")
    target_include_directories(${target} ${scope} ${PROJECT_SOURCE_DIR})
  endif()
endfunction()
