@ECHO OFF
REM Exports the BBS's users, lets the tracking program work on them and
REM applies its changes. Run it in the BBS folder while the BBS is idle
REM (by hand, or from the Task Scheduler with the BBS folder to start in),
REM with kavusers.exe and the tracking program in that folder or on the
REM PATH. TRACKER is the command that runs the tracking program (default
REM KAVWATCH PROCESS): it finds the export in KAVUSERS.DAT, must put its
REM change list in that file's place and end with status 0 for the update.
SETLOCAL
IF "%TRACKER%"=="" SET TRACKER=KAVWATCH PROCESS
REM The marker tells kavusers that this batch started it. Only a marker this
REM run made is deleted: one that is there already belongs to another run,
REM or to one that was cut short.
IF EXIST KAVUSERS.TMP GOTO BUSY
ECHO STARTKAV>KAVUSERS.TMP
IF NOT EXIST KAVUSERS.TMP EXIT /B 1

kavusers READ
SET STATUS=%ERRORLEVEL%
IF NOT "%STATUS%"=="0" (
    >&2 ECHO startkav: kavusers READ ended with status %STATUS%; nothing was changed
    GOTO DONE
)
REM CALL, since a tracker that is a batch file would never come back.
CALL %TRACKER%
SET STATUS=%ERRORLEVEL%
IF NOT "%STATUS%"=="0" (
    >&2 ECHO startkav: the tracking program ended with status %STATUS%; no update
    GOTO DONE
)
kavusers UPDATE
SET STATUS=%ERRORLEVEL%
IF NOT "%STATUS%"=="0" >&2 ECHO startkav: kavusers UPDATE ended with status %STATUS%
:DONE
DEL KAVUSERS.TMP
EXIT /B %STATUS%
:BUSY
>&2 ECHO startkav: KAVUSERS.TMP is there already: another run is working, or one was cut short (delete it if none is); nothing was done
EXIT /B 1
