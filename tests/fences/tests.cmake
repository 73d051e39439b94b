# The include fences' check (tools/fences/include_fences.py, run by every
# build) on small trees of its own: what it must find and what it lets pass.
add_test(NAME include_fences COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/include_fences_test.py)
set_tests_properties(include_fences PROPERTIES TIMEOUT 300)
