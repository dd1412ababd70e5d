#pragma once

// Where the window's password comes from at start, and the offer to move a
// password out of the settings file into the desktop's keyring.

#include <functional>
#include <string>

class TForm1;
struct SettingsResult;

// The box that offers to move the settings file's password into the keyring,
// and its three answers.
inline constexpr const char* MoveOfferCaption = "Password in the Settings File";
inline constexpr const char* MoveButtonText = "Move";
inline constexpr const char* NotNowButtonText = "Not now";
inline constexpr const char* NeverButtonText = "Never";
// The box that says why a move failed.
inline constexpr const char* MoveFailedCaption = "Password Not Moved";

enum TPasswordLookup {
    // The window: the desktop may ask the user to unlock the keyring, and a
    // password kept in the settings file is offered to be moved (once per run,
    // unless the settings say never).
    plWindow,
    // Query mode: the keyring is read without prompting; a locked or absent
    // keyring is named in one warning line (given to Warn) with what was used
    // instead.
    plQuery,
};

// Unless the environment gives the password, looks up the keyring entry for
// the host, product and server that Loaded gives (Form shows them) and puts
// the password found into Form. Form's queries wait until the answer has come.
void StartPasswordLookup(TForm1& Form, const SettingsResult& Loaded, TPasswordLookup Mode,
                         std::function<void(const std::string&)> Warn = {});

// Offers to move the password that Form holds from the settings file into
// the keyring; "Never" writes OfferKeyring=no into the file. On a move, the
// keyring is written first and only then the file's Password taken out, in
// one replace of the file; a failure leaves the file as it was and is shown.
void OfferKeyringMove(TForm1& Form);
