// Whole numbers from outside JSON: range-checked before any conversion.
#include "core/json_number.h"

#include <QtTest>

#include <limits>

using ordered_json = nlohmann::ordered_json;

// Lets QVariant hold the optional, which the expected column needs.
Q_DECLARE_METATYPE(std::optional<long long>)

class TestJsonNumber : public QObject {
    Q_OBJECT
private slots:
    void whole_number_data() {
        QTest::addColumn<QString>("value");  // JSON text
        QTest::addColumn<qlonglong>("min");
        QTest::addColumn<qlonglong>("max");
        QTest::addColumn<std::optional<long long>>("expected");
        constexpr qlonglong LL_MIN = std::numeric_limits<long long>::min();
        constexpr qlonglong LL_MAX = std::numeric_limits<long long>::max();
        const std::optional<long long> none;
        QTest::newRow("0") << "0" << 0LL << 10LL << std::optional<long long>(0);
        QTest::newRow("10 at max") << "10" << 0LL << 10LL << std::optional<long long>(10);
        QTest::newRow("11 above max") << "11" << 0LL << 10LL << none;
        QTest::newRow("-1 below min") << "-1" << 0LL << 10LL << none;
        QTest::newRow("-5 in range") << "-5" << -10LL << 10LL << std::optional<long long>(-5);
        QTest::newRow("7.0 float without fraction") << "7.0" << 0LL << 10LL << std::optional<long long>(7);
        QTest::newRow("7.5 fraction") << "7.5" << 0LL << 10LL << none;
        QTest::newRow("-0.0") << "-0.0" << 0LL << 10LL << std::optional<long long>(0);
        // Converting a double this far outside long long would be undefined behaviour, so the
        // range has to be checked on the double.
        QTest::newRow("1e300") << "1e300" << LL_MIN << LL_MAX << none;
        QTest::newRow("-1e300") << "-1e300" << LL_MIN << LL_MAX << none;
        QTest::newRow("9.3e18 beyond long long") << "9.3e18" << LL_MIN << LL_MAX << none;
        // LL_MAX turned into a double rounds up to 2^63, so a plain value <= max in doubles would
        // let this one through.
        QTest::newRow("2^63 as float") << "9223372036854775808.0" << LL_MIN << LL_MAX << none;
        // -2^63 is exactly LL_MIN and has an exact double, so this end of the range is accepted
        // while its positive counterpart above is refused.
        QTest::newRow("-2^63 as float") << "-9223372036854775808.0" << LL_MIN << LL_MAX
                                        << std::optional<long long>(LL_MIN);
        QTest::newRow("int64 max") << "9223372036854775807" << LL_MIN << LL_MAX << std::optional<long long>(LL_MAX);
        QTest::newRow("int64 min") << "-9223372036854775808" << LL_MIN << LL_MAX << std::optional<long long>(LL_MIN);
        // Cast to long long this would become -1, which lies inside the range, so the unsigned
        // value has to be checked before the cast.
        QTest::newRow("uint64 max") << "18446744073709551615" << LL_MIN << LL_MAX << none;
        QTest::newRow("2^63 unsigned") << "9223372036854775808" << LL_MIN << LL_MAX << none;
        // The parser stores 3 as unsigned; an unsigned comparison would turn the max of -1 into
        // 2^64 - 1 and accept it.
        QTest::newRow("unsigned, negative range") << "3" << -10LL << -1LL << none;
        QTest::newRow("text") << R"("5")" << 0LL << 10LL << none;
        // nlohmann's get<long long>() would turn true into 1, so the type has to be checked first.
        QTest::newRow("true") << "true" << 0LL << 10LL << none;
        QTest::newRow("null") << "null" << 0LL << 10LL << none;
        QTest::newRow("array") << "[5]" << 0LL << 10LL << none;
        QTest::newRow("object") << R"({"n": 5})" << 0LL << 10LL << none;
    }

    void whole_number() {
        QFETCH(QString, value);
        QFETCH(qlonglong, min);
        QFETCH(qlonglong, max);
        QFETCH(std::optional<long long>, expected);
        const auto v = ordered_json::parse(value.toStdString());
        // Each row goes through both JSON types and through the member lookup, and the three paths
        // must agree.
        QCOMPARE(json_whole_number(v, min, max), expected);
        QCOMPARE(json_whole_number(nlohmann::json::parse(value.toStdString()), min, max), expected);
        QCOMPARE(json_whole_member(ordered_json{{"n", v}}, "n", min, max), expected);
    }

    void member_absent_or_not_an_object() {
        QCOMPARE(json_whole_member(ordered_json{{"m", 1}}, "n", 0, 10), std::optional<long long>());
        // Indexing an array or a plain number by name with at() throws in nlohmann; here both must
        // give an empty result, like the absent member above.
        QCOMPARE(json_whole_member(ordered_json::array({1}), "n", 0, 10), std::optional<long long>());
        QCOMPARE(json_whole_member(ordered_json(5), "n", 0, 10), std::optional<long long>());
    }
};

QTEST_GUILESS_MAIN(TestJsonNumber)
#include "test_json_number.moc"
