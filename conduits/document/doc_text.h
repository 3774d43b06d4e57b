// Line-ending rules for text moving between the desktop and PalmDOC records, and the handheld's
// clock. Each text function works in place on a byte buffer.
//
// Text going to the handheld: CR LF pairs become CR; then, when joining applies, hard-wrapped
// lines are joined into one line per paragraph; finally every CR becomes LF. Text coming from the
// handheld gets CR LF for every LF.
#pragma once
#include "win_types.h"

// Longest line (ending in CR) that still counts as hard-wrapped for automatic joining.
constexpr DWORD kLongLineLimit = 120;

// Every CR LF pair becomes a single CR; a lone CR or LF stays. Returns the new length.
DWORD CrLfToCr(BYTE* text, DWORD length);

// TRUE when no line that ends in a CR has more than kLongLineLimit characters (the text after
// the last CR is not measured).
BOOL HasNoLongLines(const BYTE* text, DWORD length);

// Every single CR becomes a space; runs of two or more CRs and a CR at the very end stay.
void JoinLines(BYTE* text, DWORD length);

// Every CR becomes LF.
void CrToLf(BYTE* text, DWORD length);

// Line-join modes of the settings.
constexpr int kLineJoinAuto = 0;
constexpr int kLineJoinAlways = 1;
constexpr int kLineJoinNever = 2;

// The three steps above for text going to the handheld; returns the converted length.
DWORD ConvertLineEndingsForHandheld(BYTE* text, DWORD length, int lineJoinMode);

// The local time as seconds since 1904-01-01 00:00 (every fourth year from 1904 a leap year).
DWORD PalmSecondsNow();

// The same count for a given local calendar time (year e.g. 2001, month 1..12, day 1..31).
DWORD PalmSecondsFor(int year, int month, int day, int hour, int minute, int second);
