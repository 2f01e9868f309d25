# Removes every file of one table (BASE.* in DIR) so that `minitable-tool make` starts afresh.
file(GLOB old_files "${DIR}/${BASE}.*")
if(old_files)
  file(REMOVE ${old_files})
endif()
