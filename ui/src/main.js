// The page start: module-wide services are made by the imports; then the title, then the mount.
import './services/marks.js'
import { createApp } from 'vue'
import App from './App.vue'
import { productInfo } from './services/product.js'
import './style.css'

document.title = productInfo.name
createApp(App).mount('#app')
