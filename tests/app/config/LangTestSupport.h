#pragma once
// A test fixture that restores LangTable and SizeUnits after each test.
#include <QStringList>
#include <gtest/gtest.h>

#include "app/config/LangTable.h"

class LangTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedTable_ = LangTable;
        savedUnits_ = SizeUnits;
    }
    void TearDown() override {
        LangTable = savedTable_;
        SizeUnits = savedUnits_;
    }
    QStringList savedTable_, savedUnits_;
};
