# Writes what the build declares of each library folder (its targets, what they link, the labels of
# its suites) to architecture.json, and adds the test that holds docs/architecture.md to it.

function(telvanor_write_architecture path)
  get_property(libraries GLOBAL PROPERTY TELVANOR_LIBRARY_FOLDERS)
  get_property(suites GLOBAL PROPERTY TELVANOR_SUITES)
  set(json "{\"libraries\": [")
  set(separator "")
  foreach(entry IN LISTS libraries)
    string(REPLACE "=" ";" pair ${entry})
    list(GET pair 0 folder)
    list(GET pair 1 name)
    get_target_property(links telvanor_${name} LINK_LIBRARIES)
    if(NOT links)
      set(links "")
    endif()
    list(TRANSFORM links REPLACE "\"" "\\\\\"")
    list(JOIN links "\", \"" links)
    string(APPEND json "${separator}\n  {\"folder\": \"${folder}\", \"target\": \"${name}\", "
      "\"links\": [\"${links}\"]}")
    set(separator ",")
  endforeach()
  string(APPEND json "],\n\"suites\": [")
  set(separator "")
  foreach(entry IN LISTS suites)
    string(REPLACE "=" ";" pair ${entry})
    list(GET pair 0 folder)
    list(GET pair 1 label)
    string(APPEND json "${separator}\n  {\"folder\": \"${folder}\", \"label\": \"${label}\"}")
    set(separator ",")
  endforeach()
  string(APPEND json "]}\n")
  file(WRITE ${path} "${json}")
endfunction()

telvanor_write_architecture(${PROJECT_BINARY_DIR}/architecture.json)

add_test(NAME docs.architecture
  COMMAND python3 ${PROJECT_SOURCE_DIR}/tests/docs/architecture_test.py
    ${PROJECT_SOURCE_DIR}/docs/architecture.md ${PROJECT_BINARY_DIR}/architecture.json)
set_tests_properties(docs.architecture PROPERTIES LABELS docs)
