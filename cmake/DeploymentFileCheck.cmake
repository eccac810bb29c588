# cmake -Werror=dev -DORRIS_DEPLOYMENT_FILE=FILE -P DeploymentFileCheck.cmake: fails when FILE is not
# a well-formed CMake script under this project's policies (an unescaped quote, an unknown escape,
# arguments run together). cmake/Deployment.cmake runs it before it includes the file, and keeps
# its output back: CMake quotes the file's text in its report.
cmake_minimum_required(VERSION 3.25)
include("${ORRIS_DEPLOYMENT_FILE}")
