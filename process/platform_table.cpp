// The platform names and the texts that announce them.
#include "process/platform_table.h"

namespace {

using T = PlatTest;

// Deduces the length from the array's own type, so the count in a row follows its variant list
// when entries are added or dropped. A null pointer or a plain pointer does not compile here,
// which is why rows without variants spell out nullptr and 0.
template <int N>
constexpr int Count(const PlatformVariant (&)[N]) { return N; }

// Refines the CE row below: an agent with both texts is a Windows Smartphone, one with CE alone
// keeps the row's name, Windows CE.
const PlatformVariant kCe[] = {{T::kContains, "Smartphone", "Windows Smartphone"}};
// The first variant that holds wins, so an agent with both i686 and PPC is Linux x86. The pattern
// must cover the whole agent, hence the star at each end; the question mark takes one character,
// so i386 and i686 both fit. An agent that says only x86_64 has no such text and stays plain
// Linux.
const PlatformVariant kLinux[] = {{T::kMatches, "*i?86*", "Linux x86"},
                                  {T::kContains, "PPC", "Linux PPC"},
                                  {T::kContains, "sparc", "Linux SPARC"},
                                  {T::kContains, "alpha", "Linux Alpha"}};
// This and the next three lists hold the same single x86 test; an agent that fails it keeps the
// plain system name of its row.
const PlatformVariant kFreeBsd[] = {{T::kMatches, "*i?86*", "FreeBSD x86"}};
const PlatformVariant kNetBsd[] = {{T::kMatches, "*i?86*", "NetBSD x86"}};
const PlatformVariant kOpenBsd[] = {{T::kMatches, "*i?86*", "OpenBSD x86"}};
const PlatformVariant kBsdOs[] = {{T::kMatches, "*i?86*", "BSD/OS x86"}};
// The lower-case keys also find Alpha and VAX, because this kind of search ignores case.
const PlatformVariant kVms[] = {{T::kContains, "alpha", "OpenVMS Alpha"},
                                {T::kContains, "vax", "OpenVMS VAX"}};
const PlatformVariant kOsf[] = {{T::kContains, "alpha", "OSF1 Alpha"}};
// Shared by the X11 and Unix rows. It names agents that mention AIX apart from the text "AIX,
// Unix", which has a row of its own above those two: an agent with X11 and AIX 4.3 becomes AIX
// here instead of "Unix, other".
const PlatformVariant kUnix[] = {{T::kContains, "AIX", "AIX"}};

}  // namespace

// Order decides, since one agent can hold several keys. "Windows 98; Win 9x 4.90" contains 98 too,
// so the 9x row must stay first for it to become Windows Me. Full product names come before the
// bare 95, 32 and 16, which say less about the system. NT comes last and is searched byte for
// byte, so the lower-case nt inside an ordinary word such as Content does not count.
const PlatformRow kWindowsRows[] = {
    {T::kContains, "Win 9x 4.9", nullptr, "Windows Me", nullptr, 0},
    {T::kContains, "98", nullptr, "Windows 98", nullptr, 0},
    {T::kContains, "Windows XP", nullptr, "Windows XP", nullptr, 0},
    {T::kContains, "Windows 2000", nullptr, "Windows 2000", nullptr, 0},
    {T::kContains, "Windows ME", nullptr, "Windows Me", nullptr, 0},
    {T::kContains, "Windows 4", nullptr, "Windows NT", nullptr, 0},
    {T::kContains, "WinNT", nullptr, "Windows NT", nullptr, 0},
    {T::kContains, "WinXP", nullptr, "Windows XP", nullptr, 0},
    {T::kContains, "Win2k", nullptr, "Windows 2000", nullptr, 0},
    {T::kContains, "95", nullptr, "Windows 95", nullptr, 0},
    {T::kContains, "32", nullptr, "Windows 95", nullptr, 0},
    {T::kContains, "3.1", nullptr, "Windows 3.1", nullptr, 0},
    {T::kContains, "16", nullptr, "Windows 3.1", nullptr, 0},
    {T::kContains, "CE", nullptr, "Windows CE", kCe, Count(kCe)},
    {T::kContains, "win4lin", nullptr, "Win4Lin on Linux", nullptr, 0},
    {T::kContains, "97", nullptr, "Windows 98", nullptr, 0},
    {T::kContainsExact, "NT", nullptr, "Windows NT", nullptr, 0},
};
// No null row ends the table, so a walk over it needs this count. It has to be taken here, where
// the initializer fixes the array's size; the header declares the array without one.
const int kWindowsRowCount = sizeof kWindowsRows / sizeof kWindowsRows[0];

// iPod stands above iPhone because an iPod agent may also name the iPhone OS. The iPad key
// includes its semicolon, so the word alone is not enough. Processor names come before Darwin,
// which tells only the system: an agent with Darwin and PowerMac is Macintosh PPC. The short key
// 68 follows the PowerPC and Intel rows, so a number starting with 68 cannot override either of
// them.
const PlatformRow kMacRows[] = {
    {T::kContains, "iPod", nullptr, "iPod", nullptr, 0},
    {T::kContains, "iPhone", nullptr, "iPhone", nullptr, 0},
    {T::kContains, "iPad;", nullptr, "iPad", nullptr, 0},
    {T::kContains, "PPC", nullptr, "Macintosh PPC", nullptr, 0},
    {T::kContains, "PowerPC", nullptr, "Macintosh PPC", nullptr, 0},
    {T::kContains, "PowerMac", nullptr, "Macintosh PPC", nullptr, 0},
    {T::kContains, "G3", nullptr, "Macintosh PPC", nullptr, 0},
    {T::kContains, "G4", nullptr, "Macintosh PPC", nullptr, 0},
    {T::kContains, "MacPPC", nullptr, "Macintosh PPC", nullptr, 0},
    {T::kContains, "Intel", nullptr, "Macintosh Intel", nullptr, 0},
    {T::kContainsExact, "IA32", nullptr, "Macintosh Intel", nullptr, 0},
    {T::kContains, "68", nullptr, "Macintosh 68K", nullptr, 0},
    {T::kContains, "Darwin", nullptr, "Macintosh Darwin", nullptr, 0},
};
const int kMacRowCount = sizeof kMacRows / sizeof kMacRows[0];

// Specific systems must precede the general texts that appear beside them. Android agents usually
// say Linux as well, so Android is first; a new Unix system belongs above X11 and Unix, or agents
// that mention those end as "Unix, other". Maker prefixes count only at the start of the agent:
// "SonyEricsson" does not begin with "Ericsson" and is left for its own row further down. Bird
// must be a whole word, so "Birdwatch/1.0" is no phone. The ARM row is the one with a second
// required text: ARM without EasyRider goes on to the rows after it.
const PlatformRow kPlatformRows[] = {
    {T::kContains, "Android", nullptr, "Android Phone", nullptr, 0},
    {T::kContains, "Linux", nullptr, "Linux", kLinux, Count(kLinux)},
    {T::kContains, "SunOS", nullptr, "SunOS", nullptr, 0},
    {T::kContains, "WebTV", nullptr, "WebTV", nullptr, 0},
    {T::kContains, "IRIX", nullptr, "SGI IRIX", nullptr, 0},
    {T::kContains, "HP-UX", nullptr, "HP Unix", nullptr, 0},
    {T::kContains, "Amiga", nullptr, "Amiga", nullptr, 0},
    {T::kContains, "FreeBSD", nullptr, "FreeBSD", kFreeBsd, Count(kFreeBsd)},
    {T::kContains, "Dreamcast", nullptr, "Sega Dreamcast", nullptr, 0},
    {T::kContains, "NetBSD", nullptr, "NetBSD", kNetBsd, Count(kNetBsd)},
    {T::kContains, "OpenBSD", nullptr, "OpenBSD", kOpenBsd, Count(kOpenBsd)},
    {T::kContains, "BSD/OS", nullptr, "BSD/OS", kBsdOs, Count(kBsdOs)},
    {T::kContains, "OpenVMS", nullptr, "OpenVMS", kVms, Count(kVms)},
    {T::kContains, "OSF1", nullptr, "OSF1", kOsf, Count(kOsf)},
    {T::kBegins, "AppleSyndication", nullptr, "Macintosh", nullptr, 0},
    {T::kBegins, "Apple-PubSub", nullptr, "Macintosh", nullptr, 0},
    {T::kContains, "AIX, Unix", nullptr, "AIX", nullptr, 0},
    {T::kContains, "SCO Unix", nullptr, "SCO", nullptr, 0},
    {T::kContains, "Solaris", nullptr, "Sun Solaris", nullptr, 0},
    {T::kContains, "X11", nullptr, "Unix, other", kUnix, Count(kUnix)},
    {T::kContains, "Unix", nullptr, "Unix, other", kUnix, Count(kUnix)},
    {T::kContains, "webOS", nullptr, "Palm webOS Phone", nullptr, 0},
    {T::kContains, "Nokia", nullptr, "Nokia Phone", nullptr, 0},
    {T::kContains, "BlackBerry", nullptr, "BlackBerry Wireless Handheld", nullptr, 0},
    {T::kBegins, "MOT-", nullptr, "Motorola Phone", nullptr, 0},
    {T::kBegins, "Motorola-", nullptr, "Motorola Phone", nullptr, 0},
    {T::kContains, "Samsung", nullptr, "Samsung Phone", nullptr, 0},
    {T::kBegins, "LG-", nullptr, "LG Phone", nullptr, 0},
    {T::kBegins, "Audiovox-", nullptr, "Audiovox Phone", nullptr, 0},
    {T::kBegins, "Alcatel-", nullptr, "Alcatel Phone", nullptr, 0},
    {T::kBegins, "Ericsson", nullptr, "Ericsson Phone", nullptr, 0},
    {T::kBegins, "Sanyo-", nullptr, "Sanyo Phone", nullptr, 0},
    {T::kBegins, "SIE-", nullptr, "Siemens Phone", nullptr, 0},
    {T::kBegins, "DoCoMo/", nullptr, "DoCoMo Phone", nullptr, 0},
    {T::kBegins, "Lenovo-", nullptr, "Lenovo Phone", nullptr, 0},
    {T::kBeginsWord, "Bird", nullptr, "Bird Phone", nullptr, 0},
    {T::kBegins, "NEC-", nullptr, "NEC Phone", nullptr, 0},
    {T::kBegins, "BenQ-", nullptr, "BenQ Phone", nullptr, 0},
    {T::kBegins, "Dopod", nullptr, "Dopod Phone", nullptr, 0},
    {T::kBegins, "Panasonic-", nullptr, "Panasonic Phone", nullptr, 0},
    {T::kBegins, "Sharp-", nullptr, "Sharp Phone", nullptr, 0},
    {T::kBegins, "Amoi-", nullptr, "Amoi Phone", nullptr, 0},
    {T::kBegins, "Capitel-", nullptr, "Capitel Phone", nullptr, 0},
    {T::kContains, "OS/2", nullptr, "OS/2", nullptr, 0},
    {T::kContains, "PalmOS", nullptr, "Palm", nullptr, 0},
    {T::kContains, "BeOS", nullptr, "BeOS", nullptr, 0},
    {T::kContains, "Acorn", nullptr, "Acorn", nullptr, 0},
    {T::kContains, "SEGA Saturn", nullptr, "Sega Saturn", nullptr, 0},
    {T::kContains, "InfoGear", nullptr, "InfoGear iPhone", nullptr, 0},
    {T::kContains, "Atari", nullptr, "Atari", nullptr, 0},
    {T::kContains, "RISC OS", nullptr, "RISC OS", nullptr, 0},
    {T::kContains, "NC OS", nullptr, "NC OS", nullptr, 0},
    {T::kContains, "DOS", nullptr, "DOS", nullptr, 0},
    {T::kContains, "CacheFlow", nullptr, "CacheFlow", nullptr, 0},
    {T::kContains, "Netpliance", nullptr, "Netpliance", nullptr, 0},
    {T::kContains, "QNX", nullptr, "QNX", nullptr, 0},
    {T::kContains, "NAVIO", nullptr, "NCI TV Navigator", nullptr, 0},
    {T::kContains, "PlayStation Portable", nullptr, "PlayStation Portable", nullptr, 0},
    {T::kContains, "PLAYSTATION 3", nullptr, "PlayStation 3", nullptr, 0},
    {T::kContains, "Symbian OS", nullptr, "Symbian OS Phone", nullptr, 0},
    {T::kContains, "KYOCERA/AH-K", nullptr, "Kyocera Phone", nullptr, 0},
    {T::kContains, "RIM Wireless Handheld", nullptr, "RIM Wireless Handheld", nullptr, 0},
    {T::kContains, "PowerTV", nullptr, "PowerTV", nullptr, 0},
    {T::kContains, "Newt's Cape", nullptr, "Apple Newton", nullptr, 0},
    {T::kContains, "SonyEricsson", nullptr, "Sony Ericsson Phone", nullptr, 0},
    {T::kContains, "HP Web PrintSmart", nullptr, "HP Web PrintSmart", nullptr, 0},
    {T::kContains, "CP/M", nullptr, "CP/M-80", nullptr, 0},
    {T::kContains, "ARM", "EasyRider", "Teknema Internet TV", nullptr, 0},
    {T::kContains, "WinWAP", nullptr, "Windows Wireless", nullptr, 0},
    {T::kContains, "Commodore 64", nullptr, "Commodore 64", nullptr, 0},
    {T::kContainsExact, "000000;", nullptr, "(Cloaked)", nullptr, 0},
};
// A compile-time constant, so it is set before any run-time initializer of another source file
// could read it.
const int kPlatformRowCount = sizeof kPlatformRows / sizeof kPlatformRows[0];
