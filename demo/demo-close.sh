#!/bin/bash
# Ends the demo the way a user does: Alt+F4 on its window, which Wine turns
# into the window's close.
window="$1"
xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window" 2>/dev/null
xdotool key --clearmodifiers alt+F4 2>/dev/null
