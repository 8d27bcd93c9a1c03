#include "velto/design/mark_shapes.h"

#include <gtest/gtest.h>

#include <vector>

namespace velto::design {
namespace {

struct El {
    QPainterPath::ElementType type;
    double x, y;
};
constexpr auto Move = QPainterPath::MoveToElement;
constexpr auto Line = QPainterPath::LineToElement;

std::vector<El> elements(const QPainterPath& path) {
    std::vector<El> out;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        out.push_back({e.type, e.x, e.y});
    }
    return out;
}

void expectElements(const QString& data, const QRectF& rect, const std::vector<El>& expected) {
    SCOPED_TRACE(data.toStdString());
    const std::vector<El> got = elements(svgPath(data, rect));
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].type, expected[i].type) << i;
        EXPECT_NEAR(got[i].x, expected[i].x, 1e-9) << i;
        EXPECT_NEAR(got[i].y, expected[i].y, 1e-9) << i;
    }
}

const QRectF unit(0, 0, 100, 100);

TEST(SvgPath, ParsesTheGrammar) {
    // A closing subpath repeats its start point as a line in Qt.
    const std::vector<El> outline = {{Move, 24, 14}, {Line, 39, 14}, {Line, 39, 69}, {Line, 76, 69},
                                     {Line, 76, 84}, {Line, 24, 84}, {Line, 24, 14}};
    expectElements("M24 14 h15 v55 h37 v15 h-52 z", unit, outline);
    std::vector<El> wide = outline;
    for (El& e : wide) e.x *= 2;
    expectElements("M24 14 h15 v55 h37 v15 h-52 z", QRectF(0, 0, 200, 100), wide);
    expectElements("M26 18 h13 v50 h35 v13 h-48 z", QRectF(10, 20, 100, 100),
                   {{Move, 36, 38},
                    {Line, 49, 38},
                    {Line, 49, 88},
                    {Line, 84, 88},
                    {Line, 84, 101},
                    {Line, 36, 101},
                    {Line, 36, 38}});

    const std::vector<El> short_ = {{Move, 24, 14}, {Line, 39, 14}};
    for (const char* same : {"M24 14 h15", "M 24 14 h 15", "M24,14,h15", "M24  14  h15", ",M24,,14 ,h15,"})
        expectElements(same, unit, short_);
    expectElements("M 24 14 h 15 z", unit, {{Move, 24, 14}, {Line, 39, 14}, {Line, 24, 14}});

    expectElements("M0 0 h1e1", unit, {{Move, 0, 0}, {Line, 10, 0}});
    expectElements("M0 0 h+5 v-2.5", unit, {{Move, 0, 0}, {Line, 5, 0}, {Line, 5, -2.5}});
    // The y operand takes the next token whatever it holds.
    expectElements("M24 h15", unit, {{Move, 24, 0}});
    // After a close the running point stays where it was.
    expectElements("M0 0 h10 v10 z h10", unit,
                   {{Move, 0, 0}, {Line, 10, 0}, {Line, 10, 10}, {Line, 0, 0}, {Move, 0, 0}, {Line, 20, 10}});
    // Commands outside the grammar are ignored.
    expectElements("m5 5 H10 L3 3 5", unit, {});
    expectElements("", unit, {});
    // A line before any move starts at the rectangle's origin.
    expectElements("h10", QRectF(5, 5, 100, 100), {{Move, 5, 5}, {Line, 15, 5}});
}

TEST(SvgPath, BadOperandsCountAsZero) {
    // Qt drops a line that does not move, so a zero step shows as the next
    // line starting where the move left off.
    for (const char* bad : {"hx", "h1e999", "hinf", "hnan", "h-nan", "h1x", "h++1", "h0x10"}) {
        expectElements(QStringLiteral("M0 0 %1 v3").arg(QLatin1String(bad)), unit, {{Move, 0, 0}, {Line, 0, 3}});
    }
    expectElements("M0 0 v3 h", unit, {{Move, 0, 0}, {Line, 0, 3}});  // missing operand
    expectElements("M24", unit, {{Move, 24, 0}});  // missing y operand
    expectElements("M", unit, {{Move, 0, 0}});
    EXPECT_EQ(svgPath(u"M24 14 h15 v55 h37 v15 h-52 z", unit).fillRule(), Qt::WindingFill);
}

TEST(MarkShapes, UnitRectGeometry) {
    const UnitRectShape rounded{QRectF(10, 20, 30, 40), 3};
    const auto g = rounded.geometry(QRectF(0, 0, 60, 60));
    EXPECT_EQ(g.rect, QRectF(6, 12, 18, 24));
    EXPECT_NEAR(g.radius, 1.8, 1e-12);
    // Axes scale separately; the radius follows the width.
    const auto stretched = rounded.geometry(QRectF(100, 0, 200, 100));
    EXPECT_EQ(stretched.rect, QRectF(120, 20, 60, 40));
    EXPECT_NEAR(stretched.radius, 6, 1e-12);

    const QPainterPath square = UnitRectShape{QRectF(10, 20, 30, 40), 0}.path(QRectF(0, 0, 60, 60));
    for (int i = 0; i < square.elementCount(); ++i) EXPECT_NE(square.elementAt(i).type, QPainterPath::CurveToElement);
    EXPECT_EQ(square.boundingRect(), QRectF(6, 12, 18, 24));
}

TEST(MarkShapes, ArcRunsDownFromTheRightOfItsCentre) {
    const QPainterPath arc = ArcShape{}.path(unit);
    const QPointF start = arc.pointAtPercent(0);
    const QPointF end = arc.pointAtPercent(1);
    EXPECT_NEAR(start.x(), 76, 1e-6);
    EXPECT_NEAR(start.y(), 24, 1e-6);
    EXPECT_NEAR(end.x(), 51.759, 1e-2);
    EXPECT_NEAR(end.y(), 30.529, 1e-2);
    QPainterPathStroker stroker;
    stroker.setWidth(1);
    const QPainterPath band = stroker.createStroke(arc);
    EXPECT_TRUE(band.contains(QPointF(63, 37)));  // below the centre
    EXPECT_FALSE(band.contains(QPointF(63, 11)));  // above it
}

}  // namespace
}  // namespace velto::design
