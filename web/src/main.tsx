import './styles/base.css';
import './capture/capture.css';
import './recording/recording.css';
import { startPage } from './shell/start';

startPage();
