# cmake -DSRC=file -DDST=folder -P copy_if_exists.cmake: copies SRC into DST when it exists.
if(EXISTS "${SRC}" AND NOT IS_DIRECTORY "${SRC}")
  file(COPY "${SRC}" DESTINATION "${DST}")
endif()
