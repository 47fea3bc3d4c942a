@ECHO OFF
REM Exports the BBS's users, lets the tracking program work on them and
REM applies its changes. Run it in the BBS directory, with KAVUSERS.EXE and
REM the tracking program in that directory or on the PATH. The tracking
REM program finds the export in KAVUSERS.DAT and must put its change list in
REM that file's place; CALL brings the batch back after a tracker that is a
REM batch file itself. Only a marker this batch made is deleted: one that is
REM there already belongs to another run, or to one that was cut short.
IF EXIST KAVUSERS.TMP GOTO BUSY
ECHO STARTKAV>KAVUSERS.TMP
KAVUSERS READ
IF ERRORLEVEL 2 GOTO FAILED
IF ERRORLEVEL 1 GOTO REFUSED
CALL KAVWATCH PROCESS
KAVUSERS UPDATE
IF ERRORLEVEL 2 GOTO FAILED
IF ERRORLEVEL 1 GOTO REFUSED
GOTO DONE
:REFUSED
ECHO kavusers refused to work; nothing was changed.
GOTO DONE
:FAILED
ECHO kavusers failed; its screen and the line below it say where.
:DONE
DEL KAVUSERS.TMP
GOTO END
:BUSY
ECHO KAVUSERS.TMP is there already: another run is working, or one was cut
ECHO short (delete it if none is). Nothing was done.
:END
