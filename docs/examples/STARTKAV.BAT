@ECHO OFF
REM Exports the BBS's users, lets the tracking program work on them and
REM applies its changes. RUNHOST stands for the command by which the
REM emulator runs a program of the host in the current directory and hands
REM back its exit status as the ERRORLEVEL: put your emulator's command there.
REM The tracking program finds the export in KAVUSERS.DAT and must put its
REM change list in that file's place; CALL brings the batch back after a
REM tracker that is a batch file itself. Only a marker this batch made is
REM deleted: one that is there already belongs to another run, or to one
REM that was cut short.
IF EXIST KAVUSERS.TMP GOTO BUSY
ECHO STARTKAV>KAVUSERS.TMP
RUNHOST kavusers READ
IF ERRORLEVEL 2 GOTO FAILED
IF ERRORLEVEL 1 GOTO REFUSED
CALL KAVWATCH PROCESS
RUNHOST kavusers UPDATE
IF ERRORLEVEL 2 GOTO FAILED
IF ERRORLEVEL 1 GOTO REFUSED
GOTO DONE
:REFUSED
ECHO kavusers refused to work; nothing was changed.
GOTO DONE
:FAILED
ECHO kavusers failed; its screen says where.
:DONE
DEL KAVUSERS.TMP
GOTO END
:BUSY
ECHO KAVUSERS.TMP is there already: another run is working, or one was cut
ECHO short (delete it if none is). Nothing was done.
:END
