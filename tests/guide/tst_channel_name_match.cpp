// How the guide's search compares a channel name with what was typed: case,
// umlauts with and without their "e", ß, other accents, compatibility forms,
// digits, the empty text and texts that match nothing.

#include "widgets/guide/channel_name_match.h"

#include <QTest>

// The table of names and typed texts serves two tests: matches checks the expected answer of each
// row, and everyNameContainsItsOwnFold takes only the name and ignores the other columns.
class TestChannelNameMatch : public QObject {
    Q_OBJECT

private slots:
    void fold_data();
    void fold();
    void matches_data();
    void matches();
    void everyNameContainsItsOwnFold_data() { matches_data(); }
    void everyNameContainsItsOwnFold();
};

void TestChannelNameMatch::fold_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("folded");
    QTest::newRow("lower case") << "ARD Alpha" << "ard alpha";
    // Each umlaut grows by one unit, so "Zähler" with 6 units folds to "zaehler" with 7. Length
    // limits therefore have to be counted on the folded text.
    QTest::newRow("umlauts to two letters") << "Zähler Öl Übel" << "zaehler oel uebel";
    QTest::newRow("ß and capital ẞ") << "Straße STRAẞE" << "strasse strasse";
    QTest::newRow("other accents dropped") << "Café Crème Ñandú" << "cafe creme nandu";
    QTest::newRow("a diaeresis on another letter is an accent") << "Noël" << "noel";
    QTest::newRow("letters no decomposition splits") << "Æro Œuvre Ørsted Łódź" << "aero oeuvre orsted lodz";
    QTest::newRow("full-width letters and a ligature") << "ＡＲＤ ﬁlm" << "ard film";
    QTest::newRow("digits stay") << "Sport1 HD 2" << "sport1 hd 2";
    // Each of these letters is a surrogate pair: four UTF-16 units go in and two come out, so
    // folding unit by unit would fail here.
    QTest::newRow("outside the first plane") << "𝔸𝔹" << "ab";
    QTest::newRow("empty") << "" << "";
}

void TestChannelNameMatch::fold()
{
    QFETCH(QString, text);
    QFETCH(QString, folded);
    QCOMPARE(ChannelNameMatch::fold(text), folded);
}

void TestChannelNameMatch::matches_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("matches");

    QTest::newRow("umlaut typed without its e") << "Zähler TV" << "zahler" << true;
    QTest::newRow("umlaut typed as two letters") << "Zähler TV" << "zaehler" << true;
    QTest::newRow("umlaut typed as umlaut") << "Zähler TV" << "zähler" << true;
    QTest::newRow("capital umlaut, typed without e") << "ÖRF eins" << "orf" << true;
    QTest::newRow("capital umlaut, typed with e") << "ÖRF eins" << "oerf" << true;
    QTest::newRow("ae typed finds ä at the end") << "Bär" << "baer" << true;
    QTest::newRow("ä typed finds ae in the name") << "Caesar Kanal" << "cäsar" << true;
    // The typed text folds to "zaehler", and its e is then required. Only an e that comes from an
    // umlaut in the name may be left out.
    QTest::newRow("ä typed needs its e") << "Zahler" << "zähler" << false;
    // The name folds to "fuenf", yet the e belongs to the ü and counts only right after the
    // matched u.
    QTest::newRow("an umlaut's e is not an e alone") << "Fünf" << "e" << false;
    QTest::newRow("an umlaut's e does not start a match") << "Zähler" << "ehler" << false;
    QTest::newRow("an umlaut's e is not elsewhere") << "Zähler" << "zeahler" << false;
    QTest::newRow("both forms in one text") << "Müller Käse" << "muller kaese" << true;
    // The name folds to "kaeese". The typed text takes k, a, the umlaut's e, the name's own e and
    // then s.
    QTest::newRow("the umlaut's e taken, then an e of the name") << "Käese" << "kaees" << true;
    // The name folds to "kaees". Taking the umlaut's e leads to a second e where s is typed, so
    // the match succeeds only by skipping the first e. Both ways have to be followed.
    QTest::newRow("the umlaut's e passed over for an e of the name") << "Käes" << "kaes" << true;
    QTest::newRow("ss typed finds ß") << "Straße 1" << "strasse" << true;
    QTest::newRow("ß typed finds ss") << "Strasse 1" << "straße" << true;
    QTest::newRow("ß typed finds capital ẞ") << "STRAẞE" << "straße" << true;
    QTest::newRow("case of the name") << "ARD alpha" << "ard" << true;
    QTest::newRow("case of the typed text") << "ard alpha" << "ARD ALPHA" << true;
    QTest::newRow("accents of the name dropped") << "Café Crème" << "cafe creme" << true;
    QTest::newRow("accents of the typed text dropped") << "Cafe" << "café" << true;
    QTest::newRow("in the middle of the name") << "Das Erste HD" << "erste" << true;
    QTest::newRow("digits in the name") << "Sport1+" << "sport1" << true;
    QTest::newRow("digits alone") << "Kanal 12 – Österreich" << "12" << true;
    QTest::newRow("digits that are not there") << "Kanal 12 – Österreich" << "13" << false;
    QTest::newRow("digit then letters") << "3sat" << "3s" << true;
    QTest::newRow("full-width name") << "ＡＲＤ" << "ard" << true;
    QTest::newRow("empty typed text") << "Kanal 5" << "" << true;
    QTest::newRow("empty name, empty text") << "" << "" << true;
    QTest::newRow("empty name") << "" << "a" << false;
    QTest::newRow("a text that matches nothing") << "Kanal 5" << "xyz" << false;
    QTest::newRow("longer than the name") << "Zä" << "zaehler" << false;
    // Seventy letters push the typed texts below past 64 units, and the exact count makes one
    // letter too many detectable.
    const QString as = QString(70, u'a');
    // "zaehler " has 8 units and 56 letters follow, which gives exactly 64.
    QTest::newRow("a typed text of 64 units") << "Zähler " + as << "zaehler " + as.left(56) << true;
    // 7 + 70 = 77 units, with the umlaut's e left out, so the optional e has to work for long
    // typed texts too.
    QTest::newRow("a typed text longer than 64 units") << "Zähler " + as << "zahler " + as << true;
    // Asks for 71 times the letter a where the name has 70.
    QTest::newRow("a typed text longer than 64 units, one too many") << "Zähler " + as << "zahler a" + as << false;
    // The name folds to "ue" and the letters, so a plain substring search would find this text.
    // The rule that an umlaut's e cannot start a match holds at this length as well.
    QTest::newRow("a typed text longer than 64 units, the umlaut's e alone")
        << "Ü" + as << "e" + as << false;
    // Folds to 8 + 600 + 5 = 613 units, with "ende" starting at offset 609, well past the first
    // 512.
    const QString longName = "Zähler " + QString(600, u'x') + " Ende";
    QTest::newRow("a long name, within its first 512 units") << longName << "zahler xxx" << true;
    QTest::newRow("a long name, beyond its first 512 units") << longName << "ende" << false;
    // Each of the 300 ligatures folds to "fi", so 300 units become 600 before "Ende" is even
    // reached. The text is found at the very start.
    QTest::newRow("a name longer than 512 units once decomposed") << QString(300, QChar(0xFB01)) + "Ende" << "fifi"
                                                                  << true;
    QTest::newRow("markup is text") << "Kanal <HD>" << "<hd>" << true;
}

void TestChannelNameMatch::matches()
{
    QFETCH(QString, name);
    QFETCH(QString, typed);
    QFETCH(bool, matches);
    QCOMPARE(ChannelNameMatch(name).matches(typed), matches);
}

void TestChannelNameMatch::everyNameContainsItsOwnFold()
{
    QFETCH(QString, name);
    // The whole fold of a name beyond the limit cannot be found in the part that is compared, so
    // such rows are skipped rather than counted as failures.
    if (ChannelNameMatch::fold(name).size() > ChannelNameMatch::maxFolded)
        QSKIP("compared by its first units only");
    const ChannelNameMatch match(name);
    // matches gets the name as written, while contains gets text that is already folded. Both ask
    // the same object, so the first query must not disturb the second.
    QVERIFY(match.matches(name));
    QVERIFY(match.contains(ChannelNameMatch::fold(name)));
}

QTEST_APPLESS_MAIN(TestChannelNameMatch)
#include "tst_channel_name_match.moc"
