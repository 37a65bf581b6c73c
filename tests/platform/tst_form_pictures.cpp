// The forms' pictures as the program decodes them itself: the same pixels as
// Qt's own image reader gives for the same PNG files, and no picture at all
// for a name that is not one of them.

#include "platform/forms.h"

#include <QtTest>

#include <QColorSpace>
#include <QImage>

using namespace navoki;

namespace {

// The pixels alone, premultiplied, so that a fully transparent pixel compares
// equal whatever colour its palette entry had. Qt's reader also gives the
// picture the colour space its PNG chunks name, which nothing draws by.
QImage premultiplied(const QImage& image)
{
    QImage pixels = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    pixels.setColorSpace(QColorSpace());
    return pixels;
}

}  // namespace

class FormPictures : public QObject {
    Q_OBJECT

private slots:
    void sameAsQtReads_data();
    void sameAsQtReads();
    void notAPicture_data();
    void notAPicture();
    void programIcon();
};

void FormPictures::sameAsQtReads_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    QTest::newRow("program icon")    << ":/forms/navoki.png"          << QSize(32, 32);
    QTest::newRow("open folder")     << ":/forms/folder_open.png"     << QSize(20, 20);
    QTest::newRow("save")            << ":/forms/floppy.png"          << QSize(16, 16);
    QTest::newRow("save, disabled")  << ":/forms/floppy_disabled.png" << QSize(16, 16);
}

void FormPictures::sameAsQtReads()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    const QPixmap ours = formPicture(path.toUtf8().constData());
    QCOMPARE(ours.size(), size);
    QVERIFY(ours.hasAlphaChannel());
    initFormResources();
    const QImage qts(path);
    QVERIFY(!qts.isNull());
    QCOMPARE(premultiplied(ours.toImage()), premultiplied(qts));
}

void FormPictures::notAPicture_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("empty name")            << "";
    QTest::newRow("no such resource")      << ":/forms/none.png";
    QTest::newRow("a folder of resources") << ":/forms";
    QTest::newRow("a resource, no PNG")    << ":/qpdf/qpdfa_metadata.xml";
    QTest::newRow("a file on disk")        << NAVOKI_FIXTURES "/book_sjis_crlf_ctrlz.txt";
}

void FormPictures::notAPicture()
{
    QFETCH(QString, path);
    QVERIFY(formPicture(path.toUtf8().constData()).isNull());
}

void FormPictures::programIcon()
{
    const QIcon icon = navoki::programIcon();
    QCOMPARE(icon.availableSizes(), QList<QSize>{QSize(32, 32)});
    QCOMPARE(premultiplied(icon.pixmap(QSize(32, 32)).toImage()),
             premultiplied(QImage(QStringLiteral(":/forms/navoki.png"))));
}

QTEST_MAIN(FormPictures)
#include "tst_form_pictures.moc"
