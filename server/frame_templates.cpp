// The built-in page frame: the header, footer and logo used when the Header,
// Footer and Logo settings are empty, the page scripts and the lists of the
// frame's drop-downs.
#include "server/frame.h"

const int overview_list[10] = {0xA0, 0x1F0, 0x1F1, 0x1F2, 0x1F3, 0x1F4, 0x1F5, 0x1F6, 0x1F7, 0x1F8};
const int global_list[2] = {0xA0, 0xA2};

// Pages are served as UTF-8 (and the static copy holds the same bytes), so the
// header names that character set rather than ISO-8859-1.
const char default_head[] =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n"
    "<HTML><HEAD>\n"
    "<TITLE>%%%title</TITLE>\n"
    "<META http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n"
    "<STYLE type=\"text/css\" media=\"all\">@import url(%%%css);</style>\n"
    "%%%head-extra</head>\n"
    "\n"
    "<body %%%body-extra>\n"
    "\n"
    "<center>\n"
    "<table width=\"100%\" cellpadding=0 cellspacing=0 border=0><tr>\n"
    "<td valign=middle align=left width=306>%%%logo</td>\n"
    "<td align=left valign=middle><table cellpadding=0 cellspacing=0 border=0>\n"
    "<tr><td valign=middle align=center>\n"
    "<table cellpadding=0 cellspacing=0 border=0>\n"
    "<tr><td>%%%popup\n"
    "</td>\n"
    "<td nowrap>&#160; &#160; &#160; &#160;</td>\n"
    "<td nowrap>\n"
    "<a href=\"%%%menu\"><img border=0 width=21 height=21 src=\"%%%art/ball.gif\"\n"
    "alt=\"*\" align=absmiddle><span class=button>Menu</span></a> &#160;\n"
    "<a href=\"%%%manual\"><img border=0 hspace=1 width=16 height=27 src=\"%%%art/q.gif\"\n"
    "alt=\"*\" align=absmiddle><span class=button>Help</span></a>\n"
    "</td></tr></table>\n"
    "\n"
    "<img src=\"%%%art/clear.gif\" width=1 height=12 alt=\"\"><br>\n"
    "%%%IF-CALC<table cellpadding=2 cellspacing=0 border=0>\n"
    "<tr><td align=center class=\"frame_outer\">%%%from-to-calc</td></tr>\n"
    "</table>%%%END-IF</td></tr>\n"
    "</table></td></tr>\n"
    "</table>\n"
    "\n"
    "\n";

const char my_scripts[] =
    "<SCRIPT LANGUAGE=\"JavaScript\" type=\"text/javascript\">\n"
    "function DoPopup(url) {\n"
    "  var w = window.open(url, \"qelvoraaux\", \"height=200,width=600,\" +\n"
    "    \"titlebar=yes,location=no,status=no,toolbar=no,menubar=no,\" +\n"
    "    \"scrollbars=yes,resizable=yes,directories=no,fullscreen=no\");\n"
    "  w.focus();\n"
    "  return false;\n"
    "}\n"
    "</SCRIPT>\n";

const char default_footer[] =
    "<br>\n"
    "<table cellpadding=0 cellspacing=0 border=0><tr><td align=center>\n"
    "<A href=\"%%%menu\"><img border=0 width=21 height=21 src=\"%%%art/ball.gif\" alt=\"*\"\n"
    "align=absmiddle><span class=button>Menu</span></a> &#160; &#160;\n"
    "<A href=\"%%%overview\"><img border=0 width=21 height=21 src=\"%%%art/ball.gif\" alt=\"*\"\n"
    "align=absmiddle><span class=button>Overview</span></a> &#160; &#160;\n"
    "<A href=\"%%%manual\"><img border=0 hspace=1 width=16 height=27 src=\"%%%art/q.gif\"\n"
    "alt=\"?\" align=absmiddle><span class=button>Help</span></a><br>\n"
    "Questions or comments: <a href=\"mailto:%%%admin\">%%%admin</a><br>\n"
    "Updated %%%release<br>\n"
    "<img src=\"%%%art/clear.gif\" height=5 width=1 alt=\"\">\n"
    "</td></tr></table>\n"
    "</center>\n"
    "</body>\n"
    "</html>\n";

// The logo links to the program's own main page: the product has no home
// page that every reader of a page can reach, and a static copy links to its
// own index.
const char default_logo[] =
    "<A HREF=\"%%%main\"><IMG border=0 width=306 height=74\n"
    "src=\"%%%art/qel_logo.gif\" alt=Qelvora></A>\n";

const char* const tmp_cmds[] = {
#define FRAME_MACRO(id, name) name,
#include "server/framemacros.def"
#undef FRAME_MACRO
    nullptr};
