// The window under a language whose numbers have a decimal comma: every
// number on the wire, on the display, in the log and in the preview stays
// as it is in C. Run by with-locale.sh; elsewhere it has nothing to show.

#include "EngineFixture.h"
#include "GuiFixture.h"

#include <clocale>
#include <cstdlib>
#include <langinfo.h>
#include <locale.h>

namespace {

TEST_F(WindowOnEmulator, NumbersStayAsInCUnderALanguageWithADecimalComma)
{
    const char *wanted = std::getenv("ZELT_TEST_LOCALE");
    if (wanted == nullptr)
        GTEST_SKIP() << "run under with-locale.sh";
    // The language is there to be used, with its comma.
    const locale_t german = newlocale(LC_ALL_MASK, wanted, nullptr);
    ASSERT_NE(german, locale_t(nullptr)) << wanted << " was not made";
    EXPECT_STREQ(nl_langinfo_l(RADIXCHAR, german), ",");
    freelocale(german);

    frame->editor()->SetValue("dwell 1.5\n1000.5 2000\n");
    command(Menu_Run);
    // The display: the frequency as the program has it.
    EXPECT_TRUE(pumpUntil([&] { return label(frame->runView().freqLabel(0)).find("1000.50 HZ") != std::string::npos; },
                          5000))
        << label(frame->runView().freqLabel(0));
    ASSERT_TRUE(pumpUntil([&] { return !frame->running; }, 10000));

    // The wire: 1000.5 Hz, not 1000 (a comma reader stops at the point).
    const std::string expected = hexText(hex("4E 00 29 F7"));
    EXPECT_NE(hexText(sim->received()).find(expected), std::string::npos) << hexText(sim->received());

    const std::string log = tmp / "run.csv";
    ASSERT_TRUE(frame->saveRunLog(wxString::FromUTF8(log)));
    EXPECT_NE(slurp(log).find(",A,1000.5,50,"), std::string::npos) << slurp(log);

    frame->preview()->setLinear(true); // ticks at 0.5, 1, 1.5 and 2 kHz
    const std::string svg = tmp / "plot.svg";
    ASSERT_TRUE(frame->exportPreview(wxString::FromUTF8(svg), true));
    EXPECT_NE(slurp(svg).find("1.5 kHz"), std::string::npos);
    EXPECT_EQ(slurp(svg).find("1,5 kHz"), std::string::npos);
}

} // namespace
