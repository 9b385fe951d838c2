# velmora_unit_tests(<target> [gtest_discover_tests options...])
# Registers the GoogleTest cases of <target> with CTest: one test per case, as
# gtest_discover_tests does, so that a failure names its case and a crash takes only its own.
#
# With VELMORA_TESTS_PER_PROGRAM the whole program is one test instead. The sanitizer runs use
# it: there a process per case spends most of the run starting the sanitizer runtime and the
# toolkit's libraries, while the cases themselves take seconds. Death tests then run in a fresh
# process of their own (threadsafe style), since earlier cases of the same program may have
# left threads behind. The program gets the sum of its cases' time limits as its own.
option(VELMORA_TESTS_PER_PROGRAM
       "Register each unit-test program as one CTest test instead of one test per case" OFF)

function(velmora_unit_tests target)
    if(NOT VELMORA_TESTS_PER_PROGRAM)
        gtest_discover_tests(${target} ${ARGN})
        return()
    endif()
    cmake_parse_arguments(PARSE_ARGV 1 arg "NO_PRETTY_VALUES" "" "PROPERTIES")
    set(properties TIMEOUT 1500)
    set(rest ${arg_PROPERTIES})
    while(rest)
        list(POP_FRONT rest name value)
        # One case's limit does not fit a program of many cases.
        if(NOT name STREQUAL "TIMEOUT")
            list(APPEND properties ${name} ${value})
        endif()
    endwhile()
    add_test(NAME ${target} COMMAND ${target} --gtest_death_test_style=threadsafe)
    set_tests_properties(${target} PROPERTIES ${properties})
endfunction()
