// EXPECT_DB_ERROR: the statement raises the framework's database error with exactly the message.
// EXPECT_ERROR_TEXT: the statement raises an error of any class with exactly the message.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "dataset/DbCommon.h"

// Expects `statement` to raise the framework's database error with exactly `message`.
#define EXPECT_DB_ERROR(statement, message)                            \
  do {                                                                 \
    try {                                                              \
      statement;                                                       \
      ADD_FAILURE() << "no error raised, expected: " << (message);     \
    } catch (const ::hf::EDatabaseError& e) {                          \
      EXPECT_EQ(std::string(e.what()), std::string(message));          \
    }                                                                  \
  } while (0)

// Expects `statement` to raise an error of any class with exactly `message`.
#define EXPECT_ERROR_TEXT(statement, message)                          \
  do {                                                                 \
    try {                                                              \
      statement;                                                       \
      ADD_FAILURE() << "no error raised, expected: " << (message);     \
    } catch (const std::exception& e) {                                \
      EXPECT_EQ(std::string(e.what()), std::string(message));          \
    }                                                                  \
  } while (0)
