#pragma once

// One simulator and one loaded library for a whole test program: the test certificate store holds the named
// identities of the simulator's PKI, and the library is loaded into a fresh application folder with a settings text
// made from the started simulator (its ports and CA). TSuite is the fixture itself, so each fixture has statics of
// its own.

#include "MavuLibrary.h"
#include "MavuTestSupport.h"
#include "Simulator.h"

#include <functional>
#include <gtest/gtest.h>

namespace mavutest {

template <class TSuite> class TLibrarySuite : public ::testing::Test
{
protected:
    using TSettingsText = std::function<QByteArray(const testsupport::TSimulator&)>;

    static void StartSuite(const QString& folder, const QStringList& identities, const TSettingsText& settings)
    {
        sim = new testsupport::TSimulator();
        ASSERT_TRUE(sim->Start()) << sim->Error().toStdString();
        const QString root = testsupport::TestTempRoot();
        MakeStore(root + QStringLiteral("/certstore"), sim->PkiDir(), identities);
        qputenv("ZORVIK_CERTSTORE", (root + QStringLiteral("/certstore")).toUtf8());
        // The library stays loaded to the end of the program, as in a program that binds it once.
        lib = new TMavuLibrary();
        QDir(root + u'/' + folder).removeRecursively();
        ASSERT_EQ(lib->Load(root + u'/' + folder + u'/', settings(*sim)), "");
    }
    static void TearDownTestSuite()
    {
        delete sim;
        sim = nullptr;
    }
    void SetUp() override
    {
        ASSERT_NE(lib, nullptr);
        ASSERT_NE(lib->handle, nullptr);
        sim->Reset();
    }

    static inline testsupport::TSimulator* sim = nullptr;
    static inline TMavuLibrary* lib = nullptr;
};

} // namespace mavutest
