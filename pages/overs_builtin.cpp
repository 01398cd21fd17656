// The built-in page templates. The style sheet takes the page colours and the
// text size from the settings through the frame's %%% macros; the colour
// settings hold six hexadecimal digits without the '#'.
#include "pages/overs.h"

namespace {

const char style_sheet[] = R"css(/* Qelvora report style sheet */

body {
  margin: 0;
  padding: 8px 12px;
  background-color: #%%%bgcolor;
  color: #222222;
  font-family: "DejaVu Sans", Verdana, Arial, Helvetica, sans-serif;
  font-size: %%%text-size(0)px;
  line-height: 1.35;
}

a:link    { color: #1A4C99; }
a:visited { color: #5A3A8C; }
a:hover   { color: #B03A1A; }
a:active  { color: #B03A1A; }

td, th, p, li, input, select, textarea {
  font-family: "DejaVu Sans", Verdana, Arial, Helvetica, sans-serif;
  font-size: %%%text-size(0)px;
}

form {
  margin: 0;
  padding: 0;
}

.plain {
  font-size: %%%text-size(-1)px;
  font-weight: normal;
  font-style: normal;
  color: #444444;
}

.title {
  font-size: 30px;
  font-weight: bold;
  color: #1E2E3E;
}

.warn {
  font-size: 24px;
  font-weight: bold;
  color: #8B0000;
}

.button {
  font-size: %%%text-size(1)px;
  font-weight: bold;
  color: #1A4C99;
}

.hilight {
  color: #%%%datehdtxtcolor;
}

.gray {
  color: #777777;
}

.calc {
  font-size: %%%text-size(-1)px;
  font-weight: bold;
  color: #%%%datehdtxtcolor;
}

a.qu {
  font-weight: bold;
  text-decoration: none;
  padding: 0 3px;
  border: 1px solid #%%%datehdtxtcolor;
  border-radius: 3px;
}

.note {
  font-size: %%%text-size(-2)px;
  color: #555555;
}

/* A section: its frame with the head row, and the inner table of rows. */
.frame_outer {
  background-color: #%%%datehdcolor;
  border: 1px solid #A8B8A8;
}

.frame_inner {
  background-color: #%%%bgcolor;
}

.head {
  background-color: #%%%datehdcolor;
  color: #%%%datehdtxtcolor;
  font-weight: bold;
}

.subhead {
  background-color: #%%%colhdcolor;
  font-weight: bold;
}

.subhead td {
  border-bottom: 1px solid #B8C8C8;
}

.one {
  background-color: #%%%bgcolor;
}

.two {
  background-color: #%%%altcolor;
}

.help {
  font-size: %%%text-size(-1)px;
  color: #333333;
}

a.tabs, .tabs {
  font-size: %%%text-size(-1)px;
  font-weight: bold;
  text-decoration: none;
  color: #1E2E3E;
}

a.tabs:hover {
  text-decoration: underline;
}

/* A manual page or a help block cut out of one. */
.docs {
  max-width: 52em;
  margin: 0 auto;
  padding: 4px 8px;
  line-height: 1.5;
}
)css";

}  // namespace

const char* const def_overs[] = {style_sheet};
