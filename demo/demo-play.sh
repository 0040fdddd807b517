#!/bin/bash
# Plays the demo for a few seconds through its real window (keys by xdotool).
# Until the game itself exists there is nothing to play.
exit 0
