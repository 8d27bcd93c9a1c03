#include "fakes.h"
#include "label_fit.h"
#include "testing/ui_test_kit.h"
#include "widgets/tier_picker_view.h"

#include "velto/design/styled_label.h"

#include <QLayout>
#include <QLocale>
#include <QTest>

#include <clocale>

namespace velto::ui {
namespace {

using velto_core::HardwareTier;
using velto_core::TierOption;

TierOption option(HardwareTier tier, const char* label, const char* speed, const char* quality, std::uint32_t disk,
                  std::uint32_t ram) {
    return TierOption(tier, label,
                      velto_core::TierRecommendation(tier, velto_core::ModelSpec("stt", "Parakeet TDT v3 (0.6B)", 2510),
                                                     velto_core::ModelSpec("llm", "Qwen3 1.7B (4-bit)", disk)),
                      disk, ram, speed, quality);
}

// A binding over a local value that counts its writes.
struct LocalBinding {
    TierChoice value = TierChoice::medium;
    int writes = 0;
    TierBinding binding() {
        return {[this] { return value; },
                [this](TierChoice t) {
                    value = t;
                    ++writes;
                },
                {}};
    }
};

// A row's text, by object name.
design::StyledLabel* label(const TierRow& row, const char* name) {
    auto* found = row.findChild<design::StyledLabel*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

TEST(TierPicker, GigabytesAreDecimalWithOneDigitInTheCLocale) {
    testing::app();
    const struct {
        std::uint32_t mb;
        const char* text;
    } cases[] = {{800, "0.8 GB"}, {999, "1.0 GB"}, {0, "0.0 GB"}, {4500, "4.5 GB"}, {1050, "1.1 GB"}};
    const QLocale before;
    for (const char* locale : {"C", "de_DE"}) {
        QLocale::setDefault(QLocale(QString::fromLatin1(locale)));
        // Where the C library has the German locale, it decides printf's comma.
        std::setlocale(LC_NUMERIC, std::string(locale) == "C" ? "C" : "de_DE.UTF-8");
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(locale) + " " + std::to_string(c.mb));
            EXPECT_EQ(decimalGigabytes(c.mb), QString::fromLatin1(c.text));
        }
    }
    std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(before);

    const TierOption row = option(HardwareTier::ram8, "Low", "Fastest Cleanup", "GOOD for quick notes", 999, 2000);
    TierRow view(row, false);
    EXPECT_EQ(label(view, "download")->text(), QStringLiteral("1.0 GB download"));
    EXPECT_EQ(label(view, "memory")->text(), QStringLiteral("~2.0 GB RAM in use"));
    EXPECT_EQ(label(view, "subtitle")->text(),
              QStringLiteral("Qwen3 1.7B (4-bit) — fastest cleanup, good for quick notes"));
}

TEST(TierPicker, AClickAnywhereOnARowWritesItsTierAlsoWhenSelected) {
    testing::app();
    LocalBinding local;
    TierPickerView picker(TierChoice::high, local.binding(), velto_core::tierOptions());
    picker.resize(460, picker.sizeHint().height());
    picker.show();
    ASSERT_EQ(picker.rows().size(), 3u);
    EXPECT_TRUE(picker.rows()[1]->isSelected());

    ASSERT_TRUE(QTest::qWaitForWindowExposed(&picker));
    TierRow* low = picker.rows()[0];
    const QRect r = low->rect();
    // Through the window, as a real click: the corners, a text, and the empty
    // middle between the texts and the sizes.
    const QPoint points[] = {r.topLeft() + QPoint(1, 1), r.bottomRight() - QPoint(1, 1),
                             label(*low, "subtitle")->geometry().center(), QPoint(r.width() * 3 / 5, r.height() / 2)};
    for (const QPoint at : points) {
        SCOPED_TRACE(at.x());
        local.value = TierChoice::medium;
        picker.refresh();
        QTest::mouseClick(picker.windowHandle(), Qt::LeftButton, {}, low->mapTo(&picker, at));
        EXPECT_EQ(local.value, TierChoice::low);
        EXPECT_TRUE(low->isSelected());
        EXPECT_FALSE(picker.rows()[1]->isSelected());
    }
    const int writes = local.writes;
    QTest::mouseClick(low, Qt::LeftButton, {}, low->rect().center());
    EXPECT_EQ(local.writes, writes + 1) << "the selected row writes again";
}

TEST(TierPicker, TheBadgeIsIndependentOfTheSelection) {
    testing::app();
    LocalBinding local;
    local.value = TierChoice::low;
    TierPickerView picker(TierChoice::medium, local.binding(), velto_core::tierOptions());
    ASSERT_EQ(picker.rows().size(), 3u);
    EXPECT_TRUE(picker.rows()[0]->isSelected());
    EXPECT_FALSE(picker.rows()[0]->isRecommended());
    EXPECT_TRUE(picker.rows()[1]->isRecommended());
    EXPECT_FALSE(picker.rows()[1]->isSelected());
    EXPECT_FALSE(picker.rows()[2]->isRecommended());

    TierPickerView empty(TierChoice::medium, local.binding(), {});
    EXPECT_TRUE(empty.rows().empty());
    EXPECT_EQ(empty.sizeHint().height(), 0);
}

TEST(TierPicker, FollowsAndSavesTheStoresSelectedTier) {
    testing::app();
    testing::MemoryDefaults defaults;
    SettingsStore store(defaults, 16ull << 30);
    TierPickerView picker(TierChoice::medium, TierBinding::selectedTier(store), velto_core::tierOptions());
    const int writes = defaults.writes;
    picker.rows()[2]->click();
    EXPECT_EQ(store.selectedTier(), TierChoice::high);
    picker.rows()[2]->click();
    EXPECT_EQ(defaults.writes, writes + 2) << "every click saves";
    store.setSelectedTier(TierChoice::low);
    EXPECT_TRUE(picker.rows()[0]->isSelected()) << "a change elsewhere re-marks the rows";
    EXPECT_FALSE(picker.rows()[2]->isSelected());
}

TEST(TierPicker, ARowGrowsWithItsWrappedSubtitle) {
    testing::app();
    LocalBinding local;
    // At 460 the subtitles take two lines.
    TierPickerView picker(TierChoice::medium, local.binding(), velto_core::tierOptions());
    picker.setFixedSize(460, picker.heightForWidth(460));
    picker.show();
    picker.layout()->activate();
    ASSERT_GT(label(*picker.rows()[0], "subtitle")->displayedLines().size(), 1);
    testing::expectLabelsFit(picker);
}

TEST(TierPicker, RecommendedOnAnUnselectedRow) {
    testing::app();
    LocalBinding local;
    local.value = TierChoice::high;
    TierPickerView picker(TierChoice::medium, local.binding(), velto_core::tierOptions());
    // Wrapped subtitles: the kit sizes a widget by its unwrapped width.
    picker.setFixedSize(460, picker.heightForWidth(460));
    testing::expectMatchesReference(picker, QStringLiteral("onboarding/tier-picker"));
}

}  // namespace
}  // namespace velto::ui
