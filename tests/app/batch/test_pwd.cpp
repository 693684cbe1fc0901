// The password dialog: Enter and Escape, the eye buttons, the repeated password before an
// encode and of the new password in a change, and the key set it forms.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "app/config/LangTable.h"
#include "app/batch/ModalResult.h"
#include "app/batch/pwd.h"
#include "engine/Keys.h"

namespace {

std::u16string U(const char* s) {
    return QString::fromUtf8(s).toStdU16String();
}

// All twelve slots, for comparing the key set before and after.
struct KeySnapshot {
    std::u16string keys[6];
    int seeds[6];
    static KeySnapshot Take() {
        return {{Md5Key, Sha2Key, Sha4Key, OldMd5Key, OldSha2Key, OldSha4Key},
                {Md5Seed, Sha2Seed, Sha4Seed, OldMd5Seed, OldSha2Seed, OldSha4Seed}};
    }
    bool operator==(const KeySnapshot& o) const {
        for (int i = 0; i < 6; ++i)
            if (keys[i] != o.keys[i] || seeds[i] != o.seeds[i]) return false;
        return true;
    }
};

void FillKeySet(const char* current, const char* old) {
    StoreKey(Md5Key, MakeMd5Key(U(current)));
    StoreKey(Sha2Key, MakeSha2Key(U(current)));
    StoreKey(Sha4Key, MakeSha4Key(U(current)));
    StoreKey(OldMd5Key, MakeMd5Key(U(old)));
    StoreKey(OldSha2Key, MakeSha2Key(U(old)));
    StoreKey(OldSha4Key, MakeSha4Key(U(old)));
    Md5Seed = 1, Sha2Seed = 2, Sha4Seed = 3, OldMd5Seed = 4, OldSha2Seed = 5, OldSha4Seed = 6;
}

class PwdDialog : public ::testing::Test {
protected:
    void SetUp() override { FillKeySet("before", "older"); }

    // A shown, active dialog in change mode or with one password (as for a decode).
    void Open(bool changeMode) {
        Open(changeMode ? PasswordRequest::ChangePassword : PasswordRequest::DecodeSelection);
    }
    void Open(PasswordRequest request) {
        dlg = std::make_unique<Tgetpwd>(nullptr);
        ConfigurePasswordDialog(*dlg, nullptr, request);
        dlg->show();
        QApplication::setActiveWindow(dlg.get());
        dlg->activateWindow();
        QApplication::processEvents();
    }

    enum Where { InEdit1, InEdit3, InEdit4, InButton1 };
    QWidget* At(Where w) const {
        return w == InEdit1 ? static_cast<QWidget*>(dlg->Edit1)
               : w == InEdit3 ? static_cast<QWidget*>(dlg->Edit3)
               : w == InEdit4 ? static_cast<QWidget*>(dlg->Edit4)
                              : static_cast<QWidget*>(dlg->Button1);
    }
    // Presses key in the edit at start. The result is the focus as the accept found it (the
    // dialog hides right after), or the focus afterwards when the dialog stayed open.
    QWidget* PressIn(Where start, int key) {
        At(start)->setFocus();
        QWidget* focusAtAccept = nullptr;
        QObject::connect(dlg->Button1, &QPushButton::pressed,
                         [&] { focusAtAccept = dlg->focusWidget(); });
        QTest::keyClick(At(start), Qt::Key(key));
        return dlg->result() ? focusAtAccept : dlg->focusWidget();
    }

    std::unique_ptr<Tgetpwd> dlg;
};

TEST_F(PwdDialog, EnterTable) {
    struct Case {
        bool change;
        const char* edit1;
        const char* edit3;
        const char* edit4;  // the repeat of the new password (change mode)
        Where focus;
        int key;
        Where focusAfter;
        int result;  // 0: still open
    };
    const Case cases[] = {
        {false, "", "", "", InEdit1, Qt::Key_Return, InEdit1, 0},
        {false, "abc", "", "", InEdit1, Qt::Key_Return, InButton1, mrYes},
        {false, " ", "", "", InEdit1, Qt::Key_Enter, InButton1, mrYes},
        {true, "old", "", "", InEdit1, Qt::Key_Return, InEdit3, 0},
        // All filled: the focus goes on from field to field and the same key press accepts.
        {true, "old", "new", "new", InEdit1, Qt::Key_Return, InButton1, mrYes},
        {true, "old", "new", "new", InEdit3, Qt::Key_Return, InButton1, mrYes},
        {true, "old", "new", "new", InEdit4, Qt::Key_Return, InButton1, mrYes},
        {true, "old", "new", "", InEdit1, Qt::Key_Return, InEdit4, 0},
        {true, "old", "new", "", InEdit3, Qt::Key_Return, InEdit4, 0},
        {true, "old", "new", "nwe", InEdit4, Qt::Key_Return, InEdit4, 0},
        {true, "", "new", "new", InEdit3, Qt::Key_Return, InEdit4, 0},
        {true, "", "new", "new", InEdit4, Qt::Key_Return, InEdit4, 0},
        {true, "old", "", "", InEdit3, Qt::Key_Return, InEdit3, 0},
        {true, "", "", "", InEdit1, Qt::Key_Return, InEdit1, 0},
        {true, "same", "same", "same", InEdit4, Qt::Key_Enter, InButton1, mrYes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "change " << c.change << " edit1 '" << c.edit1
                                        << "' edit3 '" << c.edit3 << "' edit4 '" << c.edit4
                                        << "' focus " << c.focus);
        Open(c.change);
        dlg->Edit1->setText(QString::fromUtf8(c.edit1));
        dlg->Edit3->setText(QString::fromUtf8(c.edit3));
        dlg->Edit4->setText(QString::fromUtf8(c.edit4));
        EXPECT_EQ(PressIn(c.focus, c.key), At(c.focusAfter));
        EXPECT_EQ(dlg->result(), c.result);
        EXPECT_EQ(dlg->isVisible(), c.result == 0);
    }
}

TEST_F(PwdDialog, EscapeKeepsItOpen) {
    Open(true);
    dlg->Edit1->setText("x");
    for (QWidget* w : {static_cast<QWidget*>(dlg->Edit1), static_cast<QWidget*>(dlg->Edit3),
                       static_cast<QWidget*>(dlg->Edit4), static_cast<QWidget*>(dlg->Button2)}) {
        w->setFocus();
        QTest::keyClick(w, Qt::Key_Escape);
        EXPECT_TRUE(dlg->isVisible());
        EXPECT_EQ(dlg->result(), 0);
    }
    // Enter on a focused button clicks nothing either: no button is a default button.
    dlg->Button2->setFocus();
    QTest::keyClick(dlg->Button2, Qt::Key_Return);
    EXPECT_TRUE(dlg->isVisible());
}

TEST_F(PwdDialog, CancelAndCloseBoxLeaveTheKeySetAsItWas) {
    const KeySnapshot before = KeySnapshot::Take();
    for (int way = 0; way < 2; ++way) {
        Open(way == 0);
        dlg->Edit1->setText("typed");
        dlg->Edit3->setText("typed too");
        dlg->Edit4->setText("typed too");
        if (way == 0)
            dlg->Button2->click();
        else
            dlg->close();
        EXPECT_EQ(dlg->result(), mrCancel);
        EXPECT_FALSE(dlg->isVisible());
        EXPECT_TRUE(KeySnapshot::Take() == before);
        EXPECT_TRUE(dlg->Edit1->text().isEmpty());
        EXPECT_TRUE(dlg->Edit3->text().isEmpty());
        EXPECT_TRUE(dlg->Edit4->text().isEmpty());
    }
}

TEST_F(PwdDialog, OnePasswordFormsTheCurrentKeys) {
    const std::u16string oldSha2 = OldSha2Key, oldSha4 = OldSha4Key;
    Open(false);
    dlg->Edit1->setText("abc");
    dlg->Button1->click();
    EXPECT_EQ(dlg->result(), mrYes);
    EXPECT_EQ(Md5Seed, 122);
    EXPECT_EQ(Sha2Seed, 128);
    EXPECT_EQ(Sha4Seed, 131);
    EXPECT_EQ(Md5Key, MakeMd5Key(u"abc"));
    EXPECT_EQ(Sha2Key, MakeSha2Key(u"abc"));
    EXPECT_EQ(Sha4Key, MakeSha4Key(u"abc"));
    EXPECT_TRUE(OldMd5Key.empty());
    EXPECT_EQ(OldMd5Seed, 0);
    // Only a password change reads the other old slots; they stay.
    EXPECT_EQ(OldSha2Key, oldSha2);
    EXPECT_EQ(OldSha4Key, oldSha4);
    EXPECT_EQ(OldSha2Seed, 5);
    EXPECT_TRUE(dlg->Edit1->text().isEmpty());
}

TEST_F(PwdDialog, ChangeModeFormsBothSets) {
    Open(true);
    dlg->Edit1->setText("abc");
    dlg->Edit3->setText("abcd");
    dlg->Edit4->setText("abcd");
    dlg->Button1->click();
    EXPECT_EQ(dlg->result(), mrYes);
    EXPECT_EQ(OldSha4Seed, 131);
    EXPECT_EQ(Sha4Seed, 132);
    EXPECT_EQ(OldMd5Seed, 122);
    EXPECT_EQ(OldSha2Seed, 128);
    EXPECT_EQ(OldSha4Key, MakeSha4Key(u"abc"));
    EXPECT_EQ(Sha4Key, MakeSha4Key(u"abcd"));
    EXPECT_EQ(OldMd5Key, MakeMd5Key(u"abc"));
    EXPECT_EQ(Md5Key, MakeMd5Key(u"abcd"));
    for (QLineEdit* e : {dlg->Edit1, dlg->Edit3, dlg->Edit4}) EXPECT_TRUE(e->text().isEmpty());
}

TEST_F(PwdDialog, PasswordIsTakenUnchanged) {
    // No trimming or normalisation: blanks and characters beyond ASCII count as typed.
    const QString typed = QString::fromUtf8(" ä𝄞 ");
    Open(false);
    dlg->Edit1->setText(typed);
    dlg->Button1->click();
    EXPECT_EQ(Sha4Key, MakeSha4Key(typed.toStdU16String()));
    EXPECT_EQ(Sha4Seed, 5 + 128);
}

TEST_F(PwdDialog, ButtonFollowsTheEdits) {
    Open(true);
    EXPECT_FALSE(dlg->Button1->isEnabled());
    dlg->Edit1->setText("a");
    EXPECT_FALSE(dlg->Button1->isEnabled());
    dlg->Edit3->setText(" ");
    EXPECT_FALSE(dlg->Button1->isEnabled());
    dlg->Edit4->setText(" ");
    EXPECT_TRUE(dlg->Button1->isEnabled());
    dlg->Edit1->clear();
    EXPECT_FALSE(dlg->Button1->isEnabled());
    Open(false);
    dlg->Edit1->setText(" ");
    EXPECT_TRUE(dlg->Button1->isEnabled());
}

TEST_F(PwdDialog, EyeButtonsShowOnlyWhileHeld) {
    Open(true);
    dlg->Edit1->setText("one");
    dlg->Edit3->setText("two");
    QTest::mousePress(dlg->Button3, Qt::LeftButton);
    EXPECT_EQ(dlg->Edit1->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(dlg->Edit3->echoMode(), QLineEdit::Password);
    QTest::mouseRelease(dlg->Button3, Qt::LeftButton);
    EXPECT_EQ(dlg->Edit1->echoMode(), QLineEdit::Password);

    QTest::mousePress(dlg->Button4, Qt::LeftButton);
    EXPECT_EQ(dlg->Edit3->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(dlg->Edit1->echoMode(), QLineEdit::Password);
    // Released outside the button: masked again.
    QTest::mouseRelease(dlg->Button4, Qt::LeftButton, {}, QPoint(-50, -50));
    EXPECT_EQ(dlg->Edit3->echoMode(), QLineEdit::Password);

    dlg->Edit4->setText("two");
    QTest::mousePress(dlg->Button5, Qt::LeftButton);
    EXPECT_EQ(dlg->Edit4->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(dlg->Edit3->echoMode(), QLineEdit::Password);
    QTest::mouseRelease(dlg->Button5, Qt::LeftButton);
    EXPECT_EQ(dlg->Edit4->echoMode(), QLineEdit::Password);

    // Leaving the dialog while a password shows masks it.
    QTest::mousePress(dlg->Button3, Qt::LeftButton);
    ASSERT_EQ(dlg->Edit1->echoMode(), QLineEdit::Normal);
    QEvent deactivate(QEvent::WindowDeactivate);
    QApplication::sendEvent(dlg.get(), &deactivate);
    EXPECT_EQ(dlg->Edit1->echoMode(), QLineEdit::Password);
}

// The repeat field before an encode: Button1 only for the same text in both fields, Enter
// moves on to the second field and accepts from there, and the keys are formed once.
TEST_F(PwdDialog, RepeatFieldTable) {
    struct Case {
        const char* edit1;
        const char* edit3;
        bool enabled;
        Where enterIn;  // where Enter is pressed
        Where focusAfter;
        int result;  // 0: still open
    };
    const Case cases[] = {
        {"", "", false, InEdit1, InEdit1, 0},
        {"abc", "", false, InEdit1, InEdit3, 0},
        {"", "abc", false, InEdit3, InEdit3, 0},
        {"abc", "abd", false, InEdit3, InEdit3, 0},
        {"abc", "ab", false, InEdit3, InEdit3, 0},
        {"abc", "ABC", false, InEdit1, InEdit3, 0},
        {"abc", "abc ", false, InEdit3, InEdit3, 0},
        {"abc", "abc", true, InEdit3, InButton1, mrYes},
        // Both the same: Enter in the first field moves on and accepts in the same key press.
        {"abc", "abc", true, InEdit1, InButton1, mrYes},
        {" ", " ", true, InEdit3, InButton1, mrYes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "edit1 '" << c.edit1 << "' edit3 '" << c.edit3
                                        << "' enter in " << c.enterIn);
        FillKeySet("before", "older");
        const KeySnapshot before = KeySnapshot::Take();
        Open(PasswordRequest::EncodeSelection);
        dlg->Edit1->setText(QString::fromUtf8(c.edit1));
        dlg->Edit3->setText(QString::fromUtf8(c.edit3));
        EXPECT_EQ(dlg->Button1->isEnabled(), c.enabled);
        if (!c.enabled) {
            // A click on a disabled Button1 forms nothing.
            dlg->Button1Click();
            EXPECT_TRUE(KeySnapshot::Take() == before);
            EXPECT_TRUE(dlg->isVisible());
        }
        EXPECT_EQ(PressIn(c.enterIn, Qt::Key_Return), At(c.focusAfter));
        EXPECT_EQ(dlg->result(), c.result);
        if (c.result == mrYes) {
            // One password: the current keys, as in one-password mode.
            const std::u16string typed = QString::fromUtf8(c.edit1).toStdU16String();
            EXPECT_EQ(Sha4Key, MakeSha4Key(typed));
            EXPECT_EQ(Md5Key, MakeMd5Key(typed));
            EXPECT_EQ(Sha4Seed, int(typed.size()) + 128);
            EXPECT_TRUE(OldMd5Key.empty());
            EXPECT_EQ(OldSha4Key, before.keys[5]);
        } else {
            EXPECT_TRUE(KeySnapshot::Take() == before);
        }
    }
    // Typing the second field after the first follows at once.
    Open(PasswordRequest::EncodeNewDocument);
    QTest::keyClicks(dlg->Edit1, "pw");
    EXPECT_FALSE(dlg->Button1->isEnabled());
    QTest::keyClicks(dlg->Edit3, "p");
    EXPECT_FALSE(dlg->Button1->isEnabled());
    QTest::keyClicks(dlg->Edit3, "w");
    EXPECT_TRUE(dlg->Button1->isEnabled());
    QTest::keyClicks(dlg->Edit1, "x");
    EXPECT_FALSE(dlg->Button1->isEnabled());
}

// The password change: Further only with an old password and the same new password in both
// of its fields; the keys are formed from the new one, the old one goes to the old slots.
TEST_F(PwdDialog, ChangeFieldTable) {
    struct Case {
        const char* oldPwd;
        const char* newPwd;
        const char* repeat;
        bool enabled;
    };
    const Case cases[] = {
        {"", "", "", false},
        {"old", "", "", false},
        {"old", "new", "", false},
        {"old", "", "new", false},
        {"", "new", "new", false},
        {"old", "new", "nwe", false},
        {"old", "new", "ne", false},
        {"old", "new", "new ", false},
        {"old", "new", "New", false},
        {"old", "new", "new", true},
        {" ", " ", " ", true},
        // The old password may be the new one.
        {"same", "same", "same", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "old '" << c.oldPwd << "' new '" << c.newPwd << "' repeat '"
                                        << c.repeat << "'");
        FillKeySet("before", "older");
        const KeySnapshot before = KeySnapshot::Take();
        Open(PasswordRequest::ChangePassword);
        dlg->Edit1->setText(QString::fromUtf8(c.oldPwd));
        dlg->Edit3->setText(QString::fromUtf8(c.newPwd));
        dlg->Edit4->setText(QString::fromUtf8(c.repeat));
        EXPECT_EQ(dlg->Button1->isEnabled(), c.enabled);
        dlg->Button1Click();
        if (!c.enabled) {
            EXPECT_TRUE(KeySnapshot::Take() == before);
            EXPECT_TRUE(dlg->isVisible());
            continue;
        }
        EXPECT_EQ(dlg->result(), mrYes);
        EXPECT_EQ(OldSha4Key, MakeSha4Key(U(c.oldPwd)));
        EXPECT_EQ(Sha4Key, MakeSha4Key(U(c.newPwd)));
        EXPECT_EQ(Md5Key, MakeMd5Key(U(c.newPwd)));
    }
    // Typing follows at once, in any order.
    Open(PasswordRequest::ChangePassword);
    QTest::keyClicks(dlg->Edit1, "o");
    QTest::keyClicks(dlg->Edit4, "n");
    EXPECT_FALSE(dlg->Button1->isEnabled());
    QTest::keyClicks(dlg->Edit3, "n");
    EXPECT_TRUE(dlg->Button1->isEnabled());
    QTest::keyClicks(dlg->Edit3, "x");
    EXPECT_FALSE(dlg->Button1->isEnabled());
}

TEST_F(PwdDialog, RequestsSetModeAndCaption) {
    struct Case {
        PasswordRequest request;
        bool change, repeat;
        QString caption;
        int label1, label3;
    };
    const QString forFiles = QStringLiteral(" - ") + LangText(33);
    // Encoding asks twice; decoding and opening in place ask once.
    const Case cases[] = {
        {PasswordRequest::EncodeSelection, false, true, LangText(18) + forFiles, 34, 98},
        {PasswordRequest::DecodeSelection, false, false, LangText(26) + forFiles, 34, 0},
        {PasswordRequest::ChangePassword, true, false, LangText(14), 36, 38},
        {PasswordRequest::EncodeNewDocument, false, true, LangText(18) + forFiles, 34, 98},
        {PasswordRequest::OpenInPlace, false, false, LangText(34), 34, 0},
    };
    EXPECT_EQ(LangText(98), QStringLiteral("Repeat password"));
    for (const Case& c : cases) {
        Tgetpwd d(nullptr);
        ConfigurePasswordDialog(d, nullptr, c.request);
        EXPECT_EQ(d.windowTitle(), c.caption);
        EXPECT_EQ(d.ChangeMode(), c.change);
        EXPECT_EQ(d.RepeatMode(), c.repeat);
        EXPECT_EQ(d.Label1->text(), LangText(c.label1));
        EXPECT_EQ(d.Edit3->isHidden(), c.label3 == 0);
        EXPECT_EQ(d.Button4->isHidden(), c.label3 == 0);
        EXPECT_EQ(d.Label3->isHidden(), c.label3 == 0);
        if (c.label3) {
            EXPECT_EQ(d.Label3->text(), LangText(c.label3));
        }
        EXPECT_EQ(d.Label5->isHidden(), !c.change);
        EXPECT_EQ(d.Edit4->isHidden(), !c.change);
        EXPECT_EQ(d.Button5->isHidden(), !c.change);
        EXPECT_EQ(d.Label4->isHidden(), !c.change);
        if (c.change) {
            EXPECT_EQ(d.Label4->text(), LangText(98));
        }
        // The caution and the buttons stay below the last row.
        EXPECT_GT(d.Label5->y(), (c.change ? d.Edit4 : d.Edit3)->geometry().bottom());
        EXPECT_GT(d.Button1->y(), d.Label5->geometry().bottom());
        EXPECT_LE(d.Button1->geometry().bottom(), d.height());
        EXPECT_EQ(d.Button1->text(), LangText(57));
        EXPECT_EQ(d.Button2->text(), LangText(22));
        EXPECT_EQ(d.Button3->text(), QStringLiteral("(☼)"));
    }
}

}  // namespace
