# vantrel_embed_assets(TARGET lib DIR folder [DEPENDS_TARGET other])
#
# Compiles every file under DIR into `lib` as the asset table returned by
# vantrel::shell::embedded_assets(). DIR may be a generator expression (it is
# read when the program is built, not when it is configured), so it can name
# the output folder of a target defined anywhere in the project; when
# DEPENDS_TARGET exists at the end of configuration, it is built first. The
# generated source is rewritten only when a file changed.
set(_vantrel_embed_script ${CMAKE_CURRENT_LIST_DIR}/embed_assets.cmake)

function(vantrel_embed_assets)
  cmake_parse_arguments(ARG "" "TARGET;DIR;DEPENDS_TARGET" "" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${ARG_TARGET}_assets.cpp)
  add_custom_target(${ARG_TARGET}_assets
    COMMAND ${CMAKE_COMMAND} -DASSET_DIR=${ARG_DIR} -DOUTPUT=${out} -P ${_vantrel_embed_script}
    BYPRODUCTS ${out}
    COMMENT "Embedding the front-end files"
    VERBATIM)
  target_sources(${ARG_TARGET} PRIVATE ${out})
  add_dependencies(${ARG_TARGET} ${ARG_TARGET}_assets)
  if(ARG_DEPENDS_TARGET)
    # A deferred call expands its arguments when it runs, so bake them in now.
    cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]]
      CALL _vantrel_embed_depend [[${ARG_TARGET}_assets]] [[${ARG_DEPENDS_TARGET}]])")
  endif()
endfunction()

function(_vantrel_embed_depend target other)
  if(TARGET ${other})
    add_dependencies(${target} ${other})
  endif()
endfunction()
